// What both panels share: the live region, and a panel's log, progress bar,
// result line and download.
import { formatSize, t } from './i18n.js';
import { release } from './chunked.js';

const $ = (id) => document.getElementById(id);

// The download's Blob, made from a result's parts (1 MiB each) a few at a
// time, each part's buffer let go as soon as every part of it is in: the
// result and its Blob are never both held whole.
const kPartsAtOnce = 8;
function blobOf(parts) {
  const left = new Map();
  for (const part of parts) left.set(part.buffer, (left.get(part.buffer) || 0) + 1);
  let blob = new Blob([]);
  for (let at = 0; at < parts.length; at += kPartsAtOnce) {
    const group = parts.slice(at, at + kPartsAtOnce);
    blob = new Blob([blob, ...group], { type: 'application/octet-stream' });
    for (const part of group) {
      left.set(part.buffer, left.get(part.buffer) - 1);
      if (left.get(part.buffer) === 0) release(part.buffer);
    }
  }
  return parts.length ? blob : new Blob([], { type: 'application/octet-stream' });
}

// "game.z64" gives "game (patched).z64": beside the original in a downloads
// folder, the two are told apart. The word in brackets stays as it is in
// every language, so that a file's name does not change with the page's.
export function patchedName(imageName) {
  const dot = imageName.lastIndexOf('.');
  return dot > 0 ? `${imageName.slice(0, dot)} (patched)${imageName.slice(dot)}` : `${imageName} (patched)`;
}

// The one live region: what screen readers say as the page changes. It
// takes words and nodes, copied as they are (a program's line keeps its
// language).
const announcer = $('announce');
export function announce(...content) {
  announcer.textContent = '';
  const nodes = content.map((part) => (part instanceof Node ? part.cloneNode(true) : String(part)));
  // New nodes, so that the same words twice are said twice.
  requestAnimationFrame(() => { announcer.replaceChildren(...nodes); });
}

// A paragraph of words; `verbatim` parts (a program's line, a file's name)
// go in elements of their own, in the language they are written in.
export function words(className, content) {
  const p = document.createElement('p');
  p.className = className;
  p.append(...[].concat(content));
  return p;
}

// Text in English as a program wrote it: marked so, for screen readers and
// for the check that every other word is in the page's language.
export function verbatim(text, tagName = 'span') {
  const element = document.createElement(tagName);
  element.lang = 'en';
  element.className = 'verbatim';
  element.textContent = text;
  return element;
}

// A name the user gave (a file's): shown as it is.
export function named(text) {
  const element = document.createElement('span');
  element.className = 'file-name';
  element.textContent = text;
  return element;
}

// A catalogue's text with some placeholders filled by elements (verbatim
// lines, file names) or lists of them, and the others by plain values: a
// list of nodes and strings.
export function compose(key, params = {}) {
  const plain = {};
  const nodes = {};
  for (const [name, value] of Object.entries(params)) {
    if (value === undefined) continue;
    (value instanceof Node || Array.isArray(value) ? nodes : plain)[name] = value;
  }
  const text = t(key, plain);
  const parts = [];
  let at = 0;
  for (const match of text.matchAll(/\{(\w+)\}/g)) {
    if (!(match[1] in nodes)) continue;
    const put = [].concat(nodes[match[1]]).map((part) => (part instanceof Node ? part.cloneNode(true) : String(part)));
    parts.push(text.slice(at, match.index), ...put);
    at = match.index + match[0].length;
  }
  parts.push(text.slice(at));
  return parts.filter((part) => part !== '');
}

// The progress bar runs once from 0 to 1 over a run: reading the files, the
// program's own run, and making the download.
const kReadShare = 0.45;
const kRunShare = 0.45;

// One panel's shared parts: its log, progress bar, result line and download.
// The log is the program's box: shown while `prints()` says a program will
// print into it (OVPFIX for an OVP patch, OVPMAKE for an OVP make) or once
// something was printed; hidden where no program prints, so that its empty
// words ("The program's own lines appear here.") never wait for lines that
// will not come.
export function panel(prefix, { prints = () => true } = {}) {
  const log = $(`${prefix}-log`);
  const showLog = () => { log.hidden = !prints() && log.textContent === ''; };
  const bar = $(`${prefix}-progress`);
  const barBox = bar.parentElement;
  const barText = barBox.querySelector('.progress-text');
  const result = $(`${prefix}-result`);
  let url = null;
  // Counts the panel's resets: a run whose panel was reset since it began
  // (a new choice of files) shows nothing of its end.
  let generation = 0;
  const show = (value, key) => {
    bar.value = Math.max(bar.value, value);
    barText.textContent = t('progress.at', { what: t(key), percent: new Intl.NumberFormat(document.documentElement.lang, { style: 'percent' }).format(Math.floor(bar.value * 100) / 100) });
  };
  return {
    // Back to how the panel was before any run.
    reset() {
      generation++;
      log.textContent = '';
      for (const name of ['data-status', 'data-run-ms', 'data-total-ms']) log.removeAttribute(name);
      result.textContent = '';
      result.className = 'result';
      this.dropDownload();
      bar.value = 0;
      barBox.hidden = true;
      showLog();
    },
    // The log shown or hidden anew, after what decides whether a program
    // prints has changed.
    showLog,
    start() {
      this.reset();
      this.startedAt = performance.now();
      barBox.hidden = false;
      show(0, 'progress.reading');
      return generation;
    },
    // Whether the run that `start` gave `run` to still owns the panel.
    owns(run) {
      return run === generation;
    },
    line(text) {
      log.textContent += `${text}\n`;
      log.hidden = false;
      log.scrollTop = log.scrollHeight;
    },
    progress({ phase, fraction }) {
      if (phase === 'read') show(fraction * kReadShare, 'progress.reading');
      else show(kReadShare + Math.min(fraction, 1) * kRunShare, 'progress.running');
    },
    preparing() {
      show(kReadShare + kRunShare, 'progress.preparing');
    },
    // Ends a run: `runMs` is the program's own time in the worker; the time
    // from the click on goes beside it, for the benchmark. A run that
    // stopped says so, with no share of a whole that never came.
    end(status, text, ok, runMs) {
      if (ok) show(1, 'progress.done');
      else barText.textContent = t('progress.stopped');
      if (runMs !== undefined) log.dataset.runMs = runMs.toFixed(1);
      log.dataset.totalMs = (performance.now() - this.startedAt).toFixed(1);
      log.dataset.status = String(status);
      result.replaceChildren(...[].concat(text));
      result.className = `result ${ok ? 'ok' : 'bad'}`;
      const link = $(`${prefix}-download`);
      if (link) announce(...result.childNodes, ' ', ...link.childNodes, '.');
      else announce(...result.childNodes);
    },
    offer(file, name) {
      const blob = blobOf(file.parts);
      url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.id = `${prefix}-download`;
      link.className = 'download';
      link.href = url;
      link.download = name;
      link.dataset.name = name;
      link.dataset.length = String(file.length);
      link.replaceChildren(...compose('download.offer', { name: named(name), size: formatSize(file.length) }));
      result.after(link);
    },
    // The download's words in the page's language as it is now.
    retell() {
      const link = $(`${prefix}-download`);
      if (link) link.replaceChildren(...compose('download.offer', { name: named(link.dataset.name), size: formatSize(Number(link.dataset.length)) }));
    },
    dropDownload() {
      $(`${prefix}-download`)?.remove();
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}

// The layouts as the module shows them, with the file extension each goes by.
const layouts = { BigEndian: 'BigEndian (.z64)', PairSwapped: 'PairSwapped (.v64)', LittleEndian: 'LittleEndian (.n64)' };
export const layoutShown = (name) => layouts[name] || name;
