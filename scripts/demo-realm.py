#!/usr/bin/env python3
"""The documents of the demo realm (scripts/demo-realm): the second game version, the addon catalogue
with its ZIP archives, and the launcher feed.

  demo-realm.py second-version FIRST.json PUBLISHED.json OUT.json
  demo-realm.py addons WWW FEEDS BASE
  demo-realm.py launcher SETUP FEEDS BASE
"""
import hashlib
import io
import json
import os
import sys
import zipfile


def write_json(path, value):
    with open(path + ".tmp", "w", encoding="utf-8") as out:
        json.dump(value, out, indent=2)
        out.write("\n")
    os.replace(path + ".tmp", path)


def second_version(first, published, out):
    # Both versions may be published within the same minute, whose stamp names a version; the second
    # one gets a name of its own.
    with open(first, encoding="utf-8") as f:
        one = json.load(f)
    with open(published, encoding="utf-8") as f:
        two = json.load(f)
    two["version"] = one["version"] + ".2"
    write_json(out, two)


def toc(interface, title, version, *files):
    lines = [f"## Interface: {interface}", f"## Title: {title}", f"## Version: {version}", *files]
    return "\r\n".join(lines) + "\r\n"


def zip_bytes(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)
    return buffer.getvalue()


def atlas_bars(version):
    # One addon for several game flavours: a .toc per flavour, the one for this client among them.
    return zip_bytes({
        "AtlasBars/AtlasBars.toc": toc(30300, "Atlas Bars", version, "AtlasBars.lua"),
        "AtlasBars/AtlasBars_Vanilla.toc": toc(11500, "Atlas Bars", version, "AtlasBars.lua"),
        "AtlasBars/AtlasBars_Mainline.toc": toc(110005, "Atlas Bars", version, "AtlasBars.lua"),
        "AtlasBars/AtlasBars.lua": f"-- Atlas Bars {version}\r\nAtlasBars = {{}}\r\n",
    })


def quest_log_plus():
    # An addon that carries its library inside its own folder.
    return zip_bytes({
        "QuestLogPlus/QuestLogPlus.toc": toc(30300, "Quest Log Plus", "2.4", "Libs\\LibStub\\LibStub.lua",
                                             "QuestLogPlus.lua"),
        "QuestLogPlus/QuestLogPlus.lua": "-- Quest Log Plus\r\nlocal lib = LibStub('LibQuest-1.0')\r\n",
        "QuestLogPlus/Libs/LibStub/LibStub.toc": toc(30300, "LibStub", "1.0", "LibStub.lua"),
        "QuestLogPlus/Libs/LibStub/LibStub.lua": "-- LibStub\r\nLibStub = LibStub or {}\r\n",
    })


def broken_meter():
    return zip_bytes({
        "BrokenMeter/BrokenMeter.toc": toc(30300, "Broken Meter", "0.9", "BrokenMeter.lua"),
        "BrokenMeter/BrokenMeter.lua": "-- Broken Meter\r\n",
    })


def addons(www, feeds, base):
    os.makedirs(os.path.join(www, "addons"), exist_ok=True)

    def entry(ident, name, version, description, data, folders, wrong_digest=False):
        file = f"{ident}-{version}.zip"
        with open(os.path.join(www, "addons", file), "wb") as out:
            out.write(data)
        digest = hashlib.sha256(data).hexdigest()
        if wrong_digest:  # the catalogue names other bytes than the archive holds
            digest = hashlib.sha256(data + b"tampered").hexdigest()
        return {"id": ident, "name": name, "version": version, "description": description,
                "url": f"{base}addons/{file}", "sha256": digest, "size": len(data), "folders": folders}

    quest = entry("questlogplus", "Quest Log Plus", "2.4", "A larger quest log, with its library bundled.",
                  quest_log_plus(), ["QuestLogPlus"])
    broken = entry("brokenmeter", "Broken Meter", "0.9", "Its catalogue entry names other bytes than its archive holds.",
                   broken_meter(), ["BrokenMeter"], wrong_digest=True)
    for n, version in ((1, "1.0"), (2, "1.1")):
        bars = entry("atlasbars", "Atlas Bars", version, "Action bars for every game flavour.",
                     atlas_bars(version), ["AtlasBars"])
        write_json(os.path.join(feeds, f"addons-{n}.json"), {"addons": [bars, quest, broken]})


def launcher(setup, feeds, base):
    with open(setup, "rb") as f:
        data = f.read()
    name = os.path.basename(setup)
    # Version 1 offers the launcher this build already is, so there is nothing to do yet.
    write_json(os.path.join(feeds, "launcher-1.json"), {"version": "1.1.3"})
    write_json(os.path.join(feeds, "launcher-2.json"), {
        "version": "1.2.0", "url": f"{base}launcher/{name}", "sha256": hashlib.sha256(data).hexdigest(),
        "size": len(data), "notes": "A newer launcher for the demo realm."})


def main(argv):
    commands = {"second-version": (second_version, 3), "addons": (addons, 3), "launcher": (launcher, 3)}
    if len(argv) < 2 or argv[1] not in commands or len(argv) - 2 != commands[argv[1]][1]:
        sys.stderr.write(__doc__)
        return 2
    commands[argv[1]][0](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
