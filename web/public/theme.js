// Runs before first paint (a blocking script in the page's head) so a light
// page never flashes dark. The saved choice wins; otherwise the system's.
(function () {
  try {
    var theme = localStorage.getItem("corvane-theme");
    if (theme !== "light" && theme !== "dark") {
      theme = window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
    }
    if (theme === "light") document.documentElement.classList.add("light");
  } catch (e) {
    // Storage may be off: the page stays dark.
  }
})();
