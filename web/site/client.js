// Talking to the worker: each call is a message with an id, and the worker's
// answers with that id go to the call's handlers (its printed lines, its
// progress, the step of a list it is on) until the one that ends it.
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

let nextId = 1;
const calls = new Map();
let loaded;
// The module's limits, once it is loaded.
export const ready = new Promise((resolve) => { loaded = resolve; });

export function call(message, on = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    calls.set(id, { ...on, resolve, reject });
    worker.postMessage({ ...message, id });
  });
}

// `handler(facts)` runs once the module is loaded, with its limits.
export function onReady(handler) {
  ready.then(handler);
}

worker.onmessage = ({ data }) => {
  if (data.id === null) {
    if (data.type === 'failed') document.body.dataset.failed = data.message;
    if (data.type === 'ready') loaded(data.facts);
    return;
  }
  const handlers = calls.get(data.id);
  if (!handlers) return;
  if (data.type === 'line') handlers.line?.(data.line);
  else if (data.type === 'progress') handlers.progress?.(data);
  else if (data.type === 'step') handlers.step?.(data.index);
  else {
    calls.delete(data.id);
    if (data.type === 'done') handlers.resolve(data);
    else handlers.reject(Object.assign(new Error(data.message), { key: data.key, params: data.params }));
  }
};
