// Talking to the worker: each call is a message with an id, and the worker's
// answers with that id go to the call's handlers (its printed lines, its
// progress, the step of a list it is on) until the one that ends it.
const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

let nextId = 1;
const calls = new Map();
const readyHandlers = [];

export function call(message, on = {}) {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    calls.set(id, { ...on, resolve, reject });
    worker.postMessage({ ...message, id });
  });
}

// `handler(facts)` runs once the module is loaded, with its limits.
export function onReady(handler) {
  readyHandlers.push(handler);
}

worker.onmessage = ({ data }) => {
  if (data.id === null) {
    if (data.type === 'failed') document.body.dataset.failed = data.message;
    if (data.type === 'ready') {
      for (const handler of readyHandlers) handler(data.facts);
      document.body.dataset.ready = '1';
    }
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
    else handlers.reject(new Error(data.message));
  }
};
