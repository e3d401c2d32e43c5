// Files of the in-memory file system kept as a list of 1 MiB chunks instead
// of one array, for the folders where the programs' inputs and outputs live.
// The in-memory file system grows a file by making a larger array and copying
// it over; a chunked file grows by adding chunks, is cut or lengthened by
// changing its length alone, and is handed to the page as its chunks, without
// a copy. To the programs it is a regular file like any other: positioned
// reads and writes, truncation, renaming and stat behave as they do on disk.
//
// A file owns the buffers it made and the ones it was given to keep: once it
// is removed they are let go at once (detached, so that their memory is
// freed then and not at the next collection), since a 64 MiB image left to
// the collector is held beside the next one.
const kChunk = 1 << 20;

// Makes every file later created in a folder that `mark` was called on a
// chunked one. `onRead(node, end)` hears of every read of a chunked file,
// with the position it ended at.
export function installChunkedFiles(FS, onRead = () => {}) {
  const MEMFS = FS.filesystems.MEMFS;
  const ops = {
    llseek: MEMFS.stream_ops.llseek,
    read(stream, buffer, offset, length, position) {
      const node = stream.node;
      const end = Math.min(node.usedBytes, position + length);
      for (let at = position, to = offset; at < end;) {
        const chunk = node.chunks[Math.floor(at / kChunk)];
        const from = at % kChunk;
        const n = Math.min(end - at, kChunk - from);
        // Bytes past a chunk's own length (after a lengthening) read as zeros.
        const have = chunk ? Math.max(0, Math.min(n, chunk.length - from)) : 0;
        if (have > 0) buffer.set(chunk.subarray(from, from + have), to);
        if (have < n) buffer.fill(0, to + have, to + n);
        at += n;
        to += n;
      }
      onRead(node, end);
      return Math.max(0, end - position);
    },
    write(stream, buffer, offset, length, position) {
      const node = stream.node;
      const end = position + length;
      for (let at = position, from = offset; at < end;) {
        const index = Math.floor(at / kChunk);
        const into = at % kChunk;
        const n = Math.min(end - at, kChunk - into);
        let chunk = node.chunks[index];
        if (!chunk || chunk.length < into + n) {
          // A whole chunk, holding what the short one held.
          const whole = new Uint8Array(kChunk);
          if (chunk) whole.set(chunk);
          node.chunks[index] = chunk = whole;
          node.owned.add(whole.buffer);
        }
        chunk.set(buffer.subarray(from, from + n), into);
        at += n;
        from += n;
      }
      node.usedBytes = Math.max(node.usedBytes, end);
      node.timestamp = Date.now();
      return length;
    },
    allocate(stream, offset, length) {
      stream.node.usedBytes = Math.max(stream.node.usedBytes, offset + length);
    },
    mmap() {
      throw new FS.ErrnoError(43);  // ENODEV
    },
  };

  const resize = MEMFS.resizeFileStorage;
  MEMFS.resizeFileStorage = function (node, size) {
    if (!node.chunks) return resize.call(this, node, size);
    const count = Math.ceil(size / kChunk);
    if (size < node.usedBytes) {
      node.chunks.length = Math.min(node.chunks.length, count);
      const last = node.chunks[count - 1];
      const keep = size - (count - 1) * kChunk;
      if (last && last.length > keep) node.chunks[count - 1] = last.subarray(0, keep);
    }
    node.usedBytes = size;
  };

  const createNode = MEMFS.createNode;
  MEMFS.createNode = function (parent, name, mode, dev) {
    const node = createNode.call(this, parent, name, mode, dev);
    if (parent && parent.chunked && FS.isFile(node.mode)) chunk(node);
    return node;
  };

  function chunk(node) {
    node.chunks = [];
    node.owned = new Set();
    node.contents = null;
    node.usedBytes = 0;
    node.stream_ops = ops;
  }

  // A removed chunked file's own buffers go with it.
  const unlink = FS.unlink;
  FS.unlink = function (path) {
    let node = null;
    try {
      node = FS.lookupPath(path, { follow: false }).node;
    } catch {
      // The unlink itself says what is wrong with the path.
    }
    unlink.call(this, path);
    if (node && node.chunks) {
      node.chunks = [];
      for (const buffer of node.owned) release(buffer);
      node.owned.clear();
      node.usedBytes = 0;
    }
  };

  return {
    // Files created in the folder at `path` from now on are chunked.
    mark(path) {
      FS.lookupPath(path).node.chunked = true;
    },
    // Creates a chunked file at `path` holding `bytes`, which it keeps (views
    // into the array, no copy), and `length` bytes in all: those beyond
    // `bytes` read as zeros. With `owned`, the file takes `bytes`' buffer for
    // its own: nothing else may hold it, and it is let go with the file.
    place(path, bytes, length = bytes.length, owned = false) {
      FS.writeFile(path, new Uint8Array(0));
      const node = FS.lookupPath(path).node;
      if (!node.chunks) chunk(node);
      for (let at = 0; at < bytes.length; at += kChunk) node.chunks.push(bytes.subarray(at, at + kChunk));
      if (owned) node.owned.add(bytes.buffer);
      node.usedBytes = Math.max(length, bytes.length);
    },
    // The bytes of a chunked file as a list of arrays, and the buffers to
    // transfer; null when there is no such file.
    take(path) {
      const found = FS.analyzePath(path);
      if (!found.exists || !found.object.chunks) return null;
      const node = found.object;
      const parts = [];
      for (let at = 0, i = 0; at < node.usedBytes; at += kChunk, i++) {
        const want = Math.min(kChunk, node.usedBytes - at);
        const chunk = node.chunks[i] || new Uint8Array(0);
        parts.push(chunk.length >= want ? chunk.subarray(0, want) : padded(chunk, want));
      }
      node.chunks = [];
      node.owned.clear();  // the page's now
      return { parts, length: node.usedBytes, transfer: [...new Set(parts.map((part) => part.buffer))] };
    },
  };
}

// Frees the memory behind `buffer` now: it is detached, and reads as empty.
// Where the browser cannot, the collector frees it in its time.
export function release(buffer) {
  if (typeof buffer.transfer === 'function' && !buffer.detached) buffer.transfer(0);
}

function padded(chunk, size) {
  const whole = new Uint8Array(size);
  whole.set(chunk);
  return whole;
}
