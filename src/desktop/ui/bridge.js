// The page's only link to the program. Page to program: WebKit's script message handler
// "orvane", one JSON text {name, data} per event. Program to page: the program evaluates
// window.orvane.receive(name, data). A bridge defined earlier (the page tests') is kept.
(() => {
  if (window.orvane) return;
  const subscribers = new Map();
  window.orvane = {
    emit(name, data) {
      const handler = window.webkit?.messageHandlers?.orvane;
      if (!handler) return; // outside the program there is nobody to tell
      handler.postMessage(JSON.stringify({ name, data: data ?? null }));
    },
    on(name, fn) {
      if (!subscribers.has(name)) subscribers.set(name, []);
      subscribers.get(name).push(fn);
    },
    receive(name, data) {
      for (const fn of subscribers.get(name) ?? []) fn(data);
    },
  };
})();
