// What both panels share: sizes in words, the live region, and a panel's
// log, progress bar, result line and download.
const $ = (id) => document.getElementById(id);

export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} bytes`;
  const units = ['KiB', 'MiB', 'GiB'];
  let value = bytes;
  let unit = -1;
  do {
    value /= 1024;
    unit++;
  } while (value >= 1024 && unit < units.length - 1);
  return `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

export function patchName(imageName) {
  return imageName.replace(/\.[^.]*$/, '') + '.ovp';
}

// "game.z64" gives "game (patched).z64": beside the original in a downloads
// folder, the two are told apart.
export function patchedName(imageName) {
  const dot = imageName.lastIndexOf('.');
  return dot > 0 ? `${imageName.slice(0, dot)} (patched)${imageName.slice(dot)}` : `${imageName} (patched)`;
}

// The one live region: what screen readers say as the page changes.
const announcer = $('announce');
export function announce(text) {
  announcer.textContent = '';
  // A new text node, so that the same words twice are said twice.
  requestAnimationFrame(() => { announcer.textContent = text; });
}

// The progress bar runs once from 0 to 1 over a run: reading the files, the
// program's own run, and making the download.
const kReadShare = 0.45;
const kRunShare = 0.45;

// One panel's shared parts: its log, progress bar, result line and download.
export function panel(prefix, program) {
  const log = $(`${prefix}-log`);
  const bar = $(`${prefix}-progress`);
  const barBox = bar.parentElement;
  const barText = barBox.querySelector('.progress-text');
  const result = $(`${prefix}-result`);
  let url = null;
  // Counts the panel's resets: a run whose panel was reset since it began
  // (a new choice of files) shows nothing of its end.
  let generation = 0;
  const show = (value, words) => {
    bar.value = Math.max(bar.value, value);
    barText.textContent = `${words} ${Math.floor(bar.value * 100)} %`;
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
    },
    start() {
      this.reset();
      this.startedAt = performance.now();
      barBox.hidden = false;
      show(0, 'Reading files…');
      return generation;
    },
    // Whether the run that `start` gave `run` to still owns the panel.
    owns(run) {
      return run === generation;
    },
    line(text) {
      log.textContent += `${text}\n`;
      log.scrollTop = log.scrollHeight;
    },
    progress({ phase, fraction }) {
      if (phase === 'read') show(fraction * kReadShare, 'Reading files…');
      else show(kReadShare + Math.min(fraction, 1) * kRunShare, `Running ${program}…`);
    },
    preparing() {
      show(kReadShare + kRunShare, 'Preparing the download…');
    },
    // Ends a run: `runMs` is the program's own time in the worker; the time
    // from the click on goes beside it, for the benchmark.
    end(status, text, ok, runMs) {
      show(1, ok ? 'Done.' : 'Stopped.');
      if (runMs !== undefined) log.dataset.runMs = runMs.toFixed(1);
      log.dataset.totalMs = (performance.now() - this.startedAt).toFixed(1);
      log.dataset.status = String(status);
      result.textContent = text;
      result.className = `result ${ok ? 'ok' : 'bad'}`;
      const link = $(`${prefix}-download`);
      announce(link ? `${text} ${link.textContent}.` : text);
    },
    offer(file, name) {
      const blob = new Blob(file.parts, { type: 'application/octet-stream' });
      url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.id = `${prefix}-download`;
      link.className = 'download';
      link.href = url;
      link.download = name;
      link.textContent = `Download ${name} (${formatSize(file.length)})`;
      result.after(link);
    },
    dropDownload() {
      $(`${prefix}-download`)?.remove();
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}


// Words as a sentence: a capital first, a full stop last.
export function sentence(text) {
  return `${text[0].toUpperCase()}${text.slice(1)}${/[.?!]$/.test(text) ? '' : '.'}`;
}

export function words(className, content) {
  const p = document.createElement('p');
  p.className = className;
  p.textContent = content;
  return p;
}
