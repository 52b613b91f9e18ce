// Shows the supervisor's status view, asked for every 500 ms, and sends
// the chosen action. The page never navigates: the window is moved away
// from it when the backend is ready.
(() => {
  const title = document.getElementById("title");
  const spinner = document.getElementById("spinner");
  const detail = document.getElementById("detail");
  const actions = document.getElementById("actions");
  const labels = { retry: "Retry", open_logs: "Open logs", quit: "Quit" };
  const invoke = window.corvaneDesktopInvoke;

  if (typeof invoke !== "function") {
    title.textContent = "Internal error: the desktop script interface is missing";
    title.classList.add("error");
    spinner.hidden = true;
    return;
  }

  const render = (view) => {
    title.textContent = view.title;
    title.classList.toggle("error", view.kind === "failed");
    spinner.hidden = view.kind === "failed";
    if (view.detail === null || view.detail === undefined) {
      detail.hidden = true;
    } else {
      detail.hidden = false;
      detail.textContent = view.detail;
    }
    actions.replaceChildren();
    for (const action of view.actions || []) {
      const button = document.createElement("button");
      button.textContent = Object.prototype.hasOwnProperty.call(labels, action) ? labels[action] : String(action);
      if (action === "retry") button.classList.add("primary");
      button.addEventListener("click", () => {
        invoke("act", { action }).catch(() => {});
      });
      actions.append(button);
    }
  };

  const poll = () => {
    invoke("status").then(render, (e) => console.error("status poll failed", e));
  };
  poll();
  setInterval(poll, 500);
})();
