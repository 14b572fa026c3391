// The launcher's page script. It knows one native object, window.vantorel, whose call(op, args)
// answers a promise; everything on disk, network or processes happens behind it. Text that comes from
// the native side (catalogue entries, errors, notes, versions, paths) is only ever set as text.
(function () {
  "use strict";

  const POLL_MS = 250;
  const VALIDATE_DELAY_MS = 300;

  const $ = (id) => document.getElementById(id);
  const bridge = window.vantorel;

  let state = null;          // the latest state record
  let tab = "home";          // home, addons or settings
  let polling = false;       // a poll loop is running
  let lastJob = null;        // the latest job record seen
  let setupMode = "new";     // new, existing or elevate
  let validateTimer = 0;
  let validateSeq = 0;
  let addonsLoaded = false;

  // ---- Bridge

  function call(op, ...args) {
    if (!bridge || typeof bridge.call !== "function")
      return Promise.reject(new Error("The launcher's native side is not available."));
    return Promise.resolve(bridge.call(op, args));
  }

  function messageOf(err) {
    if (err && typeof err.message === "string" && err.message) return err.message;
    return String(err);
  }

  // ---- Small helpers

  function setText(node, text) {
    node.textContent = text == null ? "" : String(text);
  }

  function show(node, visible) {
    node.hidden = !visible;
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text != null) node.textContent = String(text);
    return node;
  }

  // Byte counts as the native side writes them: B whole, larger units with one decimal.
  function fmt(bytes) {
    const units = ["B", "KB", "MB", "GB", "TB"];
    let value = Math.max(0, Number(bytes) || 0);
    let unit = 0;
    while (value >= 1024 && unit < units.length - 1) {
      value /= 1024;
      unit += 1;
    }
    return unit === 0 ? Math.floor(value) + " B" : value.toFixed(1) + " " + units[unit];
  }

  function duration(seconds) {
    const s = Math.max(0, Math.round(seconds));
    if (s < 60) return s + " s";
    const m = Math.floor(s / 60);
    if (m < 60) return m + " min " + (s % 60) + " s";
    return Math.floor(m / 60) + " h " + (m % 60) + " min";
  }

  function notice(text) {
    const node = $("notice");
    setText(node, text);
    show(node, !!text);
  }

  // ---- Window

  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.closest("[data-drag]")) return;
    if (target.closest("button, input, a, label")) return;
    if (bridge && typeof bridge.drag === "function") {
      event.preventDefault();
      bridge.drag();
    }
  });
  document.addEventListener("contextmenu", (event) => event.preventDefault());

  $("minimize").addEventListener("click", () => call("minimize").catch((e) => notice(messageOf(e))));
  $("close").addEventListener("click", () => call("close").catch((e) => notice(messageOf(e))));

  // ---- Rendering

  function jobRunning() {
    return !!(lastJob && lastJob.active);
  }

  function render() {
    if (!state) return;
    const app = state.app || {};
    setText($("realm"), app.realm ? "Realm: " + app.realm : "");

    // Banners
    const lu = state.launcher_update || {};
    show($("launcher-banner"), !!lu.available);
    if (lu.available) {
      const size = Number(lu.size) > 0 ? " (" + fmt(lu.size) + ")" : "";
      setText($("launcher-banner-text"),
        "A new launcher, version " + lu.latest + size + ", has to be installed before you can play.");
    }
    const gameBehind = !!state.update_available && state.installed;
    show($("game-banner"), gameBehind);
    if (gameBehind) {
      // The size is known once the launcher has looked at what the disk already holds.
      const size = state.update_bytes;
      const published = state.manifest ? state.manifest.version : "";
      setText($("game-banner-text"), typeof size === "number"
        ? "A game update is available: " + fmt(size) + " to download."
        : "A game update is available (" + (state.local_version || "?") + " \u2192 " + published + ").");
    }
    const offline = !!state.manifest_error;
    show($("offline-banner"), offline);
    setText($("offline-detail"), state.manifest_error || "");

    // Tabs
    for (const button of document.querySelectorAll(".tab")) {
      if (button.dataset.tab === tab) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }

    const running = jobRunning();
    const screen = tab !== "home" ? tab : running ? "job" : state.installed ? "ready" : "setup";
    for (const name of ["job", "setup", "ready", "addons", "settings"])
      show($("screen-" + name), name === screen);

    $("launcher-update").disabled = running;
    $("game-update").disabled = running;
    $("footer-repair").disabled = running || !state.installed;
    $("footer-folder").disabled = !state.install_root;
    $("setup-install").disabled = running || !installAllowed();
    $("adopt-use").disabled = running || !adoptUsable;
    $("play").disabled = running;

    renderSetup();
    renderReady();
    renderSettings();
    renderFooter();
    if (running || (lastJob && (lastJob.phase || lastJob.error))) renderJob(lastJob);
  }

  function renderFooter() {
    const app = state.app || {};
    const parts = ["Launcher " + (app.version || "")];
    if (state.local_version) parts.push("Game " + state.local_version);
    if (state.manifest && state.manifest.version && state.manifest.version !== state.local_version)
      parts.push("Published " + state.manifest.version);
    setText($("versions"), parts.join(" \u00b7 "));
    setText($("footer-site"), app.site || "Website");
  }

  // ---- Job progress

  function renderJob(job) {
    if (!job) return;
    const titles = {
      install: "Installing", verify: "Checking your client", update: "Updating",
      repair: "Repairing", launcher: "Updating the launcher", addons: "Updating addons",
    };
    setText($("job-title"), titles[job.kind] || "Working");
    setText($("job-phase"), job.phase);
    setText($("job-detail"), job.detail);
    const done = Number(job.done) || 0;
    const total = Number(job.total) || 0;
    const fraction = total > 0 ? Math.min(1, done / total) : 0;
    const percent = Math.floor(fraction * 100);
    $("job-fill").style.width = (fraction * 100).toFixed(1) + "%";
    $("job-bar").setAttribute("aria-valuenow", String(percent));
    const downloading = total > 1 && done > 0;
    setText($("job-percent"), downloading ? percent + "% \u00b7 " + fmt(done) + " of " + fmt(total) : "");
    const rate = Number(job.rate) || 0;
    setText($("job-speed"), rate > 0 && job.active ? fmt(rate) + "/s" : "");
    setText($("job-left"),
      rate > 0 && total > done && job.active ? duration((total - done) / rate) + " left" : "");
    $("job-cancel").disabled = !job.active || job.kind === "launcher" || job.kind === "addons";
    // Pause while the game's files download; a paused job shows what it holds and offers Resume.
    const pausable = ["install", "update", "verify", "repair"].includes(job.kind) && job.active;
    show($("job-pause"), pausable);
    setText($("job-pause"), job.paused ? "Resume" : "Pause");
    if (!pausing) $("job-pause").disabled = !job.paused && !downloading;
  }

  // Set from a click on Pause or Resume until the bridge has answered.
  let pausing = false;

  function startPolling() {
    if (polling) return;
    polling = true;
    const tick = () => {
      call("poll").then((job) => {
        lastJob = job;
        if (job && job.active) {
          renderJob(job);
          if (tab === "home" && $("screen-job").hidden) render();
          setTimeout(tick, POLL_MS);
          return;
        }
        polling = false;
        jobEnded(job);
      }, (err) => {
        // A failed poll is retried at the next interval; the job goes on without us.
        notice(messageOf(err));
        setTimeout(tick, POLL_MS * 4);
      });
    };
    render();
    setTimeout(tick, POLL_MS);
  }

  function jobEnded(job) {
    if (job && job.error) notice(job.error);
    else if (job && job.finished) notice("");
    if (job && job.kind === "addons") {
      // The outcome of Update all goes with the list it changed.
      tab = "addons";
      render();
      loadAddons().then(() => {
        const text = [job.phase, job.detail].filter((t) => t).join(" ");
        const message = $("addons-message");
        message.className = /stays? at/.test(job.phase || "") ? "refusal" : "note";
        setText(message, text);
        show(message, !!text);
      });
    }
    refreshState().then(() => {
      if (job && job.finished && job.kind !== "launcher" && job.kind !== "addons" && state.installed) {
        setText($("play-note"), job.phase || "");
        show($("play-note"), !!job.phase);
      }
    });
  }

  function startJob(promise) {
    notice("");
    return promise.then((result) => {
      if (result && result.ok) {
        lastJob = { kind: "", active: true, phase: "Starting...", detail: "", done: 0, total: 0, rate: 0 };
        tab = "home";
        startPolling();
      } else if (result && result.need_elevate) {
        offerElevation(result.path);
      } else if (result) {
        notice(result.error || "That did not work.");
      }
      return result;
    }, (err) => {
      notice(messageOf(err));
    });
  }

  $("job-pause").addEventListener("click", () => {
    const op = lastJob && lastJob.paused ? "resume" : "pause";
    pausing = true;
    $("job-pause").disabled = true;
    call(op).then((result) => {
      if (result && !result.ok) notice(result.error || "That did not work.");
    }, (err) => notice(messageOf(err))).then(() => {
      pausing = false;
    });
  });

  $("job-cancel").addEventListener("click", () => {
    $("job-cancel").disabled = true;
    call("cancel").catch((e) => notice(messageOf(e)));
  });

  // ---- First run

  let validation = null;
  let adoptUsable = false;

  function installAllowed() {
    if (!$("setup-path").value.trim()) return false;
    if (!validation) return true;
    const adminOnly = validation.needs_admin && !state.is_admin ? 1 : 0;
    return (validation.problems || []).length <= adminOnly;
  }

  function renderSetup() {
    show($("setup-new"), setupMode === "new");
    show($("setup-existing-client"), setupMode === "existing");
    show($("setup-elevate"), setupMode === "elevate");
    const path = $("setup-path");
    if (!path.value && !path.dataset.touched) {
      path.value = state.install_root || state.default_root || "";
      if (path.value) validateSoon(0);
    }
    if (!$("setup-desktop").dataset.touched) $("setup-desktop").checked = !!state.desktop_shortcut;
  }

  function renderValidation(v) {
    validation = v;
    const problems = $("setup-problems");
    problems.replaceChildren();
    for (const text of v.problems || []) problems.append(el("li", "", text));
    setText($("setup-space"), v.need_pretty ? v.need_pretty + " needed, " + v.free_pretty + " free" : "");
    show($("setup-existing"), !!v.existing);
    show($("setup-suggestion"), !!v.suggestion);
    if (v.suggestion) setText($("setup-suggestion-text"), "There is room on " + v.suggestion + ".");
    $("setup-use-suggestion").dataset.path = v.suggestion || "";
    $("setup-install").disabled = jobRunning() || !installAllowed();
  }

  function validateSoon(delay) {
    clearTimeout(validateTimer);
    validateTimer = setTimeout(() => {
      const seq = ++validateSeq;
      const path = $("setup-path").value;
      call("validate", path).then((v) => {
        if (seq === validateSeq && v) renderValidation(v);
      }, (err) => {
        if (seq === validateSeq) notice(messageOf(err));
      });
    }, delay);
  }

  $("setup-path").addEventListener("input", () => {
    $("setup-path").dataset.touched = "1";
    validation = null;
    $("setup-install").disabled = jobRunning() || !installAllowed();
    validateSoon(VALIDATE_DELAY_MS);
  });
  $("setup-desktop").addEventListener("change", () => { $("setup-desktop").dataset.touched = "1"; });

  $("setup-browse").addEventListener("click", () => {
    call("browse").then((path) => {
      if (!path) return;
      $("setup-path").value = path;
      $("setup-path").dataset.touched = "1";
      validateSoon(0);
    }, (err) => notice(messageOf(err)));
  });

  $("setup-use-suggestion").addEventListener("click", () => {
    const path = $("setup-use-suggestion").dataset.path;
    if (!path) return;
    $("setup-path").value = path;
    $("setup-path").dataset.touched = "1";
    validateSoon(0);
  });

  $("setup-install").addEventListener("click", () => {
    startJob(call("install", $("setup-path").value, $("setup-desktop").checked));
  });

  $("setup-have").addEventListener("click", () => {
    setupMode = "existing";
    render();
    $("adopt-path").focus();
  });
  $("adopt-back").addEventListener("click", () => {
    setupMode = "new";
    render();
    $("setup-path").focus();
  });

  function showInspection(record) {
    if (!record || !record.path) return;
    $("adopt-path").value = record.path;
    adoptUsable = !!record.usable;
    const note = $("adopt-note");
    note.className = record.usable ? "note" : "refusal";
    setText(note, record.note);
    $("adopt-use").disabled = jobRunning() || !adoptUsable;
  }

  $("adopt-locate").addEventListener("click", () => {
    call("locate").then(showInspection, (err) => notice(messageOf(err)));
  });

  let inspectTimer = 0;
  $("adopt-path").addEventListener("input", () => {
    adoptUsable = false;
    $("adopt-use").disabled = true;
    clearTimeout(inspectTimer);
    inspectTimer = setTimeout(() => {
      const asked = $("adopt-path").value;
      call("inspect", asked).then((record) => {
        if ($("adopt-path").value !== asked) return;
        adoptUsable = !!record.usable;
        const note = $("adopt-note");
        note.className = record.usable ? "note" : "refusal";
        setText(note, record.note);
        $("adopt-use").disabled = jobRunning() || !adoptUsable;
      }, (err) => notice(messageOf(err)));
    }, VALIDATE_DELAY_MS);
  });

  $("adopt-use").addEventListener("click", () => {
    startJob(call("adopt", $("adopt-path").value, $("setup-desktop").checked));
  });

  function offerElevation(path) {
    setupMode = "elevate";
    setText($("elevate-path"), path);
    tab = "home";
    refreshState().then(() => $("elevate-yes").focus());
  }

  $("elevate-yes").addEventListener("click", () => {
    call("elevate").then((ok) => {
      if (!ok) notice("The launcher could not restart with administrator permission. Choose a folder you can write to, or try again.");
    }, (err) => notice(messageOf(err)));
  });
  $("elevate-no").addEventListener("click", () => {
    setupMode = "new";
    render();
    $("setup-path").focus();
  });

  // ---- Ready: log in and play

  let loginFilled = false;

  function renderReady() {
    if (!loginFilled) {
      loginFilled = true;
      $("account").value = state.account || "";
      $("remember").checked = !!state.remember;
      $("autologin").checked = !!state.autologin;
    }
    show($("password-saved"), !!state.has_password);
    setText($("ready-title"), state.installed ? "Ready to play" : "Install the game");
  }

  $("login").addEventListener("submit", (event) => {
    event.preventDefault();
    const refusal = $("play-refusal");
    show(refusal, false);
    show($("play-note"), false);
    notice("");
    $("play").disabled = true;
    if (state.wine_first_start) {
      setText($("play-note"), "Preparing Wine for the game's first start. This takes a minute or two.");
      show($("play-note"), true);
    }
    call("play", $("account").value, $("password").value, $("remember").checked, $("autologin").checked)
      .then((result) => {
        if (result && result.ok) {
          $("password").value = "";
          let note = result.ui_note ? "The game is starting. " + result.ui_note : "The game is starting.";
          if (result.snapshot_note) note += " " + result.snapshot_note;
          setText($("play-note"), note);
          show($("play-note"), true);
        } else {
          show($("play-note"), false);
          setText(refusal, (result && result.error) || "The game could not start.");
          show(refusal, true);
        }
        return refreshState();
      }, (err) => {
        show($("play-note"), false);
        setText(refusal, messageOf(err));
        show(refusal, true);
      })
      .finally(() => { $("play").disabled = jobRunning(); });
  });

  // ---- Banners and footer

  $("launcher-update").addEventListener("click", () => startJob(call("update_launcher")));
  $("game-update").addEventListener("click", () => startJob(call("update")));
  $("footer-repair").addEventListener("click", () => startJob(call("repair")));
  $("offline-retry").addEventListener("click", () => {
    $("offline-retry").disabled = true;
    call("refresh_manifest").then(manifestArrived, (e) => notice(messageOf(e)))
      .finally(() => { $("offline-retry").disabled = false; });
  });
  $("footer-site").addEventListener("click", () => call("open_site").catch((e) => notice(messageOf(e))));
  $("footer-folder").addEventListener("click", () => {
    call("open_install_folder").then((ok) => {
      if (!ok) notice("The game folder is not there any more.");
    }, (e) => notice(messageOf(e)));
  });

  // ---- Tabs

  for (const button of document.querySelectorAll(".tab")) {
    button.addEventListener("click", () => {
      tab = button.dataset.tab;
      notice("");
      render();
      if (tab === "addons" && !addonsLoaded) loadAddons();
      if (tab === "settings") { loadSnapshots(); loadImportOffer(); }
    });
  }

  // ---- Settings

  // A switch the player just changed keeps its place until the bridge has answered for it, so that a
  // state record asked for before the change cannot flip it back.
  const changing = new Set();

  function renderSettings() {
    if (!changing.has("set-desktop")) $("set-desktop").checked = !!state.desktop_shortcut;
    if (!changing.has("set-close")) $("set-close").checked = !!state.close_on_play;
    if (!changing.has("set-valve")) $("set-valve").checked = !!state.ui_valve;
    renderLimit();
    if (!changing.has("set-proxy") && document.activeElement !== $("set-proxy")) $("set-proxy").value = state.proxy || "";
    show($("proxy-socks"), state.socks_proxy !== false);
    $("set-forget").disabled = !state.has_password;
    show($("wine-settings"), !!state.wine_needed);
    show($("steam-settings"), !!state.steam);
    if (state.wine_needed) {
      for (const [id, key] of [["set-wine", "wine"], ["set-wine-prefix", "wine_prefix"]])
        if (!changing.has(id) && document.activeElement !== $(id)) $(id).value = state[key] || "";
      if (tab === "settings" && !wineAsked) loadWine();
    }
  }

  // ---- Wine (Linux): asked for when the settings are shown, since asking Wine its version takes a moment

  let wineAsked = false;

  function loadWine() {
    wineAsked = true;
    call("wine_info").then((info) => {
      if (!info || !info.needed) return;
      setText($("wine-version"), info.program
        ? info.program + (info.version ? " - " + info.version : "")
        : info.missing);
      setText($("wine-prefix"), info.prefix
        ? (info.own_prefix ? "The launcher's own prefix: " : "Your prefix: ") + info.prefix
        : "The launcher makes a prefix for the game at its first start.");
    }, (err) => notice(messageOf(err)));
  }

  function wineNote(text, ok) {
    const note = $("wine-note");
    note.className = ok ? "note" : "refusal";
    setText(note, text);
    show(note, !!text);
  }

  function textSetting(id, key) {
    $(id).addEventListener("change", () => {
      changing.add(id);
      call("set_setting", key, $(id).value.trim()).then((result) => {
        if (result && !result.ok) wineNote(result.error || "The setting was not stored.", false);
        else wineNote("", true);
      }, (err) => wineNote(messageOf(err), false)).then(() => {
        changing.delete(id);
        wineAsked = false;
        return refreshState();
      });
    });
  }
  textSetting("set-wine", "wine");
  textSetting("set-wine-prefix", "wine_prefix");

  $("wine-config").addEventListener("click", () => {
    $("wine-config").disabled = true;
    wineNote("Opening Wine's configuration for the game...", true);
    call("open_wine_config").then((result) => {
      if (result && result.ok) wineNote("", true);
      else wineNote((result && result.error) || "Wine's configuration could not be opened.", false);
    }, (err) => wineNote(messageOf(err), false))
      .finally(() => { $("wine-config").disabled = false; });
  });

  $("add-steam").addEventListener("click", () => {
    $("add-steam").disabled = true;
    call("add_to_steam").then((result) => {
      const note = $("steam-note");
      note.className = result && result.ok ? "quiet" : "refusal";
      setText(note, (result && (result.ok ? result.note : result.error)) || "");
    }, (err) => setText($("steam-note"), messageOf(err)))
      .finally(() => { $("add-steam").disabled = false; });
  });

  $("open-logs").addEventListener("click", () => {
    call("open_logs_folder").then((ok) => {
      if (!ok) wineNote("The logs folder could not be made.", false);
    }, (err) => wineNote(messageOf(err), false));
  });

  function setting(id, key) {
    $(id).addEventListener("change", () => {
      const box = $(id);
      changing.add(id);
      call("set_setting", key, box.checked).then((result) => {
        if (result && !result.ok) notice(result.error || "The setting was not stored.");
      }, (err) => {
        notice(messageOf(err));
      }).then(() => {
        changing.delete(id);
        return refreshState();
      });
    });
  }
  setting("set-desktop", "desktop_shortcut");
  setting("set-close", "close_on_play");

  // The download limit: the bridge keeps bytes per second, the page offers MB/s (1 MB = 1048576 bytes,
  // as the page's byte counts).
  const MB = 1024 * 1024;
  const LIMITS = ["0", "1", "2", "5", "10", "20", "50"];

  function showOtherLimit(on) {
    show($("set-limit-other"), on);
    show($("set-limit-unit"), on);
  }

  function renderLimit() {
    if (changing.has("set-limit")) return;
    const mb = String((state.download_limit || 0) / MB);
    const listed = LIMITS.includes(mb);
    $("set-limit").value = listed ? mb : "other";
    showOtherLimit(!listed);
    if (!listed && document.activeElement !== $("set-limit-other"))
      $("set-limit-other").value = String(Math.round(Number(mb) * 10) / 10);
  }

  function storeLimit(bytes) {
    changing.add("set-limit");
    call("set_setting", "download_limit", bytes).then((result) => {
      if (result && !result.ok) notice(result.error || "The setting was not stored.");
    }, (err) => {
      notice(messageOf(err));
    }).then(() => {
      changing.delete("set-limit");
      return refreshState();
    });
  }

  $("set-limit").addEventListener("change", () => {
    const value = $("set-limit").value;
    if (value === "other") {
      // Kept as it is until the player has typed a speed.
      changing.add("set-limit");
      showOtherLimit(true);
      $("set-limit-other").focus();
      return;
    }
    showOtherLimit(false);
    storeLimit(Number(value) * MB);
  });

  $("set-limit-other").addEventListener("change", () => {
    const mb = Number($("set-limit-other").value);
    if (!(mb > 0)) {
      notice("Type the speed in MB per second, for example 3.5.");
      return;
    }
    storeLimit(Math.round(mb * MB));
  });

  // The proxy: stored as the bridge gives it back (its own spelling of the address); a refusal says why
  // below the field and leaves what the player typed, to mend.
  $("set-proxy").addEventListener("change", () => {
    const note = $("proxy-note");
    changing.add("set-proxy");
    call("set_setting", "proxy", $("set-proxy").value.trim()).then((result) => {
      const refused = result && !result.ok;
      note.className = "refusal";
      setText(note, refused ? result.error || "The setting was not stored." : "");
      show(note, refused);
      if (!refused) changing.delete("set-proxy");
    }, (err) => {
      note.className = "refusal";
      setText(note, messageOf(err));
      show(note, true);
    }).then(() => refreshState());
  });
  $("set-proxy").addEventListener("input", () => changing.delete("set-proxy"));

  $("set-valve").addEventListener("change", () => {
    const box = $("set-valve");
    const note = $("valve-note");
    box.disabled = true;
    changing.add("set-valve");
    call("set_ui_valve", box.checked).then((result) => {
      const parts = [];
      if (result && result.note) parts.push(result.note);
      if (result && result.error) parts.push(result.error);
      note.className = result && result.ok ? "note" : "refusal";
      setText(note, parts.join(" "));
      show(note, parts.length > 0);
    }, (err) => {
      note.className = "refusal";
      setText(note, messageOf(err));
      show(note, true);
    }).then(() => {
      changing.delete("set-valve");
      return refreshState();
    }).finally(() => { box.disabled = false; });
  });

  $("set-forget").addEventListener("click", () => {
    call("forget_password").then(() => {
      setText($("forget-note"), "The remembered password is gone.");
      $("remember").checked = false;
      $("autologin").checked = false;
      return refreshState();
    }, (err) => notice(messageOf(err)));
  });

  // ---- Saved game settings (snapshots of the WTF folder)

  // The restore waiting for the player's yes: {id, account, realm, character}, or {zip} for an import.
  let restoring = null;
  const chosenScope = new Map();  // snapshot id: the part the player chose, kept when the list reloads

  function snapshotScopes(snapshot) {
    const scopes = [{ label: "Everything", account: "", realm: "", character: "" }];
    for (const account of Array.isArray(snapshot.accounts) ? snapshot.accounts : [])
      if (typeof account === "string") scopes.push({ label: "Account " + account, account, realm: "", character: "" });
    for (const path of Array.isArray(snapshot.characters) ? snapshot.characters : []) {
      if (typeof path !== "string") continue;
      const [account, realm, character] = path.split("/");
      if (account && realm && character)
        scopes.push({ label: character + " (" + realm + ", " + account + ")", account, realm, character });
    }
    return scopes;
  }

  function snapshotRow(snapshot) {
    const row = el("li", "snapshot");
    const info = el("div", "info");
    info.append(el("div", "when", String(snapshot.when || "")));
    const differ = Number(snapshot.differ) || 0;
    const parts = [String(snapshot.why || "Saved"),
      differ === 0 ? "the same as now" : differ + (differ === 1 ? " file differs" : " files differ") + " from now"];
    const scopes = snapshotScopes(snapshot);
    const characters = scopes.filter((s) => s.character).map((s) => s.character);
    if (characters.length) parts.push(characters.join(", "));
    info.append(el("div", "detail", parts.join(" · ")));
    row.append(info);
    const select = el("select");
    select.setAttribute("aria-label", "What to restore from " + (snapshot.when || ""));
    scopes.forEach((scope, i) => {
      const option = el("option", "", scope.label);
      option.value = String(i);
      select.append(option);
    });
    const id = String(snapshot.id);
    if (chosenScope.has(id) && Number(chosenScope.get(id)) < scopes.length) select.value = chosenScope.get(id);
    select.addEventListener("change", () => chosenScope.set(id, select.value));
    row.append(select);
    const button = el("button", "small", "Restore");
    button.type = "button";
    button.setAttribute("aria-label", "Restore " + (snapshot.when || ""));
    button.addEventListener("click", () => {
      const scope = scopes[Number(select.value)] || scopes[0];
      restoring = { id, account: scope.account, realm: scope.realm, character: scope.character };
      const what = scope.character ? "the settings of " + scope.label : scope.account ? "the settings of " +
        scope.label.toLowerCase() : "all game settings";
      setText($("restore-question"), "Restore " + what + " as they were on " + (snapshot.when || "") +
        "? Files saved since then in that part are replaced or removed.");
      setText($("restore-yes"), "Restore");
      show($("restore-confirm"), true);
      $("restore-no").focus();
    });
    row.append(button);
    return row;
  }

  function snapshotMessage(text, good) {
    const message = $("snapshots-message");
    message.className = good ? "note" : "refusal";
    setText(message, text);
    show(message, !!text);
  }

  // `keep`: the message of a restore that just ended stays.
  function loadSnapshots(keep) {
    const list = $("snapshots-list");
    return call("snapshot_list").then((result) => {
      list.replaceChildren();
      const snapshots = result && Array.isArray(result.snapshots) ? result.snapshots : [];
      const damaged = result && Array.isArray(result.damaged) ? result.damaged.filter((d) => typeof d === "string") : [];
      if (keep) { /* the restore's outcome stays in view */ }
      else if (result && !result.ok) snapshotMessage(result.error || "The saved settings are not available.", false);
      else if (damaged.length) snapshotMessage(damaged.join(" "), false);
      else if (snapshots.length === 0) snapshotMessage("No game settings saved yet: they are saved when you play.", true);
      else snapshotMessage("", true);
      for (const snapshot of snapshots)
        if (snapshot && typeof snapshot === "object" && snapshot.id != null) list.append(snapshotRow(snapshot));
    }, (err) => snapshotMessage(messageOf(err), false));
  }

  // The newest copy in the documents folder goes into the import's field unless the player typed another.
  let offeredZip = "";
  function loadImportOffer() {
    return call("snapshot_import_offer").then((offer) => {
      const path = offer && typeof offer.path === "string" ? offer.path : "";
      const field = $("import-path");
      if (path && (field.value === "" || field.value === offeredZip)) field.value = path;
      offeredZip = path;
    }, () => { /* the field stays for the player to fill in */ });
  }

  $("import-start").addEventListener("click", () => {
    const zip = $("import-path").value.trim();
    if (!zip) {
      snapshotMessage("Type the full path of the ZIP with your settings, then import it.", false);
      $("import-path").focus();
      return;
    }
    restoring = { zip };
    setText($("restore-question"), "Import the game settings in " + zip + "? They replace all your game " +
      "settings, and files the ZIP does not hold are removed. The settings as they are now are kept as a copy " +
      "first, so it can be undone.");
    setText($("restore-yes"), "Import");
    show($("restore-confirm"), true);
    $("restore-no").focus();
  });

  $("snapshots-refresh").addEventListener("click", () => loadSnapshots());
  $("restore-no").addEventListener("click", () => {
    restoring = null;
    show($("restore-confirm"), false);
  });
  $("restore-yes").addEventListener("click", () => {
    const chosen = restoring;
    if (!chosen) return;
    restoring = null;
    show($("restore-confirm"), false);
    const importing = chosen.zip !== undefined;
    snapshotMessage(importing ? "Importing..." : "Restoring...", true);
    const done = importing ? call("snapshot_import", chosen.zip)
      : call("snapshot_restore", chosen.id, chosen.account, chosen.realm, chosen.character);
    done.then((result) => {
      if (result && result.ok) {
        const written = Number(result.written) || 0, removed = Number(result.removed) || 0;
        const skipped = Array.isArray(result.skipped) ? result.skipped.filter((t) => typeof t === "string") : [];
        let text = (importing ? "Imported: " : "Restored: ") + written + (written === 1 ? " file" : " files") +
          " put back, " + removed + " removed.";
        if (skipped.length) text += " " + skipped.join(" ");
        snapshotMessage(text, skipped.length === 0);
      } else {
        snapshotMessage((result && result.error) ||
          (importing ? "The settings were not imported." : "The settings were not restored."), false);
      }
    }, (err) => snapshotMessage(messageOf(err), false)).finally(() => loadSnapshots(true));
  });

  // ---- Addons

  function addonRow(addon) {
    const row = el("li", "addon");
    const info = el("div", "info");
    info.append(el("div", "name", addon.name || addon.id));
    const versions = [];
    if (addon.version) versions.push("Version " + addon.version);
    if (addon.installed && addon.installed_version && addon.installed_version !== addon.version)
      versions.push("installed " + addon.installed_version);
    else if (addon.installed) versions.push("installed");
    if (versions.length) info.append(el("div", "version", versions.join(", ")));
    const description = typeof addon.description === "string" ? addon.description
      : typeof addon.summary === "string" ? addon.summary : "";
    if (description) info.append(el("div", "description", description));
    const error = el("div", "error");
    error.setAttribute("role", "alert");
    error.hidden = true;
    info.append(error);
    row.append(info);

    const buttons = el("div", "buttons");
    const act = (label, op, cls) => {
      const button = el("button", cls || "small", label);
      button.type = "button";
      button.setAttribute("aria-label", label + " " + (addon.name || addon.id));
      button.addEventListener("click", () => {
        for (const b of buttons.querySelectorAll("button")) b.disabled = true;
        error.hidden = true;
        call(op, addon.id).then((result) => {
          if (result && !result.ok) {
            error.textContent = result.error || "That did not work.";
            error.hidden = false;
            for (const b of buttons.querySelectorAll("button")) b.disabled = false;
            return;
          }
          const left = result && result.installed && Array.isArray(result.installed.not_installed)
            ? result.installed.not_installed.filter((n) => typeof n === "string") : [];
          if (left.length) {
            const shown = left.slice(0, 5).join(", ") + (left.length > 5 ? " and " + (left.length - 5) + " more" : "");
            notice((addon.name || addon.id) + ": " + left.length + (left.length === 1
              ? " file was not installed, since it belongs" : " files were not installed, since they belong") +
              " outside Interface/AddOns: " + shown + ".");
          }
          loadAddons();
        }, (err) => {
          error.textContent = messageOf(err);
          error.hidden = false;
          for (const b of buttons.querySelectorAll("button")) b.disabled = false;
        });
      });
      buttons.append(button);
    };
    if (!addon.installed) act("Install", "addon_install", "small primary");
    if (addon.installed && addon.update) act("Update", "addon_install", "small primary");
    if (addon.installed && typeof addon.previous_version === "string")
      act(addon.previous_version ? "Roll back to " + addon.previous_version : "Roll back", "addon_roll_back");
    if (addon.installed) act("Remove", "addon_remove");
    row.append(buttons);
    return row;
  }

  // A folder in AddOns the launcher did not install: shown, never touched; one the catalogue names can
  // be replaced by the catalogue's version (the player's is kept for a roll back).
  function unrecordedRow(item) {
    const row = el("li", "addon");
    const info = el("div", "info");
    info.append(el("div", "name", item.folder));
    info.append(el("div", "version", "Not from the catalogue"));
    const error = el("div", "error");
    error.setAttribute("role", "alert");
    error.hidden = true;
    info.append(error);
    row.append(info);
    if (typeof item.adoptable === "string" && item.adoptable) {
      const buttons = el("div", "buttons");
      const button = el("button", "small", "Use the catalogue's version");
      button.type = "button";
      button.setAttribute("aria-label", "Use the catalogue's version of " + item.folder);
      button.addEventListener("click", () => {
        button.disabled = true;
        error.hidden = true;
        call("addon_adopt", item.adoptable).then((result) => {
          if (result && result.ok) return loadAddons();
          error.textContent = (result && result.error) || "That did not work.";
          error.hidden = false;
          button.disabled = false;
        }, (err) => {
          error.textContent = messageOf(err);
          error.hidden = false;
          button.disabled = false;
        });
      });
      buttons.append(button);
      row.append(buttons);
    }
    return row;
  }

  function loadAddons() {
    addonsLoaded = true;
    const list = $("addons-list");
    const message = $("addons-message");
    return call("addon_list").then((result) => {
      list.replaceChildren();
      const addons = result && Array.isArray(result.addons) ? result.addons : [];
      if (result && !result.ok) {
        message.className = "refusal";
        setText(message, result.error || "The addon list is not available.");
      } else if (addons.length === 0) {
        message.className = "quiet";
        setText(message, "The catalogue lists no addons right now.");
      } else {
        setText(message, "");
      }
      show(message, !!message.textContent);
      for (const addon of addons) {
        if (addon && typeof addon === "object" && addon.id != null) list.append(addonRow(addon));
      }
      show($("addons-update-all"), addons.some((a) => a && a.installed && a.update));
      const unrecorded = result && Array.isArray(result.unrecorded) ? result.unrecorded : [];
      for (const item of unrecorded) {
        if (item && typeof item === "object" && typeof item.folder === "string") list.append(unrecordedRow(item));
      }
    }, (err) => {
      message.className = "refusal";
      setText(message, messageOf(err));
      show(message, true);
    });
  }

  $("addons-refresh").addEventListener("click", () => loadAddons());
  $("addons-update-all").addEventListener("click", () => startJob(call("addon_update_all")));
  $("addons-folder").addEventListener("click", () => {
    call("open_addons_folder").then((ok) => {
      if (!ok) notice("There is no AddOns folder yet: install the game first.");
    }, (e) => notice(messageOf(e)));
  });

  // ---- State

  // A state record that followed a fetch of the game's file list. Until the list is here, the space an
  // install needs is a whole client's stand-in figure, so a folder checked before it came is checked
  // again with the published size.
  function manifestArrived(s) {
    if (!s) return;
    const before = state && state.manifest;
    state = s;
    render();
    if (!before && s.manifest && $("setup-path").value && !jobRunning()) validateSoon(0);
  }

  function refreshState() {
    return call("state").then((s) => {
      state = s;
      if (s.job) {
        lastJob = s.job;
        if (s.job.active) startPolling();
      }
      render();
      return s;
    }, (err) => { notice(messageOf(err)); });
  }

  function start() {
    refreshState().then(() => {
      if (state && state.job && state.job.error && !state.job.active) notice(state.job.error);
      // The two published feeds come from the network: ask for them after the first paint.
      call("refresh_manifest").then(manifestArrived, () => {});
      call("check_launcher").then(() => refreshState(), () => {});
    });
  }

  start();
})();
