// Injected before the page's scripts to stand in for the desktop shell's bridge object.
// window.__FAKE_BRIDGE_CONFIG__ (set by the test) gives command answers; calls are recorded.
(() => {
  const config = window.__FAKE_BRIDGE_CONFIG__ || {};
  const listeners = new Map();
  const calls = [];
  window.__fakeBridge = {
    calls,
    emit(event, payload) {
      for (const cb of listeners.get(event) || []) cb(payload);
    },
    listenerCount: (event) => (listeners.get(event) || new Set()).size,
  };
  window.__DORV_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const answer = (config.answers || {})[cmd];
      const delay = (config.delays || {})[cmd] || 0;
      // config.errors gives a command's native error text (the promise rejects with it).
      const error = (config.errors || {})[cmd];
      return new Promise((resolve, reject) =>
        setTimeout(() => (error !== undefined ? reject(error) : answer === undefined ? reject(`no fake answer for ${cmd}`) : resolve(answer)), delay),
      );
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      // Events the shell has already announced (accounts:ready) reach a late listener too.
      if (config.announce && event in config.announce) setTimeout(() => cb(config.announce[event]), 0);
      return () => listeners.get(event).delete(cb);
    },
    emit(event, payload) {
      window.__fakeBridge.emit(event, payload);
    },
  };
})();
