// Light or dark before the body is drawn: the system's preference first,
// then the theme the web client last reported, when there is one.
(() => {
  const system = window.matchMedia("(prefers-color-scheme: light)").matches ? "light" : "dark";
  const apply = (theme) => document.documentElement.classList.toggle("light", theme === "light");
  apply(system);
  const invoke = window.corvaneDesktopInvoke;
  if (typeof invoke !== "function") return;
  invoke("theme_get").then(
    (theme) => apply(theme === null ? system : theme),
    () => {},
  );
})();
