// The edges of the undecorated window resize it, as a frame's would: a script that both window
// implementations put into the page next to their bridge.
#pragma once

namespace vtl::platform {

/// A script expression: a function of `resize(edge)`, which asks the host to start resizing the window
/// from `edge` ("n", "ne", "e", "se", "s", "sw", "w" or "nw"). Within a few pixels of the page's edge
/// it shows the resize cursor, and a press of the main button there starts the resize instead of
/// reaching the page.
inline constexpr const char* RESIZE_EDGES_SCRIPT = R"JS((function (resize) {
  var BAND = 5;
  var edgeAt = function (e) {
    var vertical = e.clientY < BAND ? 'n' : e.clientY >= window.innerHeight - BAND ? 's' : '';
    var horizontal = e.clientX < BAND ? 'w' : e.clientX >= window.innerWidth - BAND ? 'e' : '';
    return vertical + horizontal;
  };
  var shown = '';
  document.addEventListener('mousemove', function (e) {
    var edge = edgeAt(e);
    if (edge === shown) return;
    shown = edge;
    document.documentElement.style.cursor = edge ? edge + '-resize' : '';
  }, true);
  document.addEventListener('mousedown', function (e) {
    var edge = e.button === 0 ? edgeAt(e) : '';
    if (!edge) return;
    e.preventDefault();
    e.stopPropagation();
    resize(edge);
  }, true);
}))JS";

}  // namespace vtl::platform
