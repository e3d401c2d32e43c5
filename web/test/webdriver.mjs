// A small client of the W3C WebDriver protocol over HTTP, enough to drive
// WebKit's MiniBrowser through WebKitWebDriver: start the driver (under
// xvfb-run and a D-Bus session of its own), open a session, load pages and
// run scripts in them.
import { spawn } from 'node:child_process';
import net from 'node:net';

export const miniBrowser = process.env.OVP_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startWebKit() {
  const port = await freePort();
  // A process group of its own, so that the X server, the bus and the browser all end with it.
  const driver = spawn('xvfb-run', ['-a', 'dbus-run-session', '--', 'WebKitWebDriver', `--port=${port}`],
                       { detached: true, stdio: 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  const send = async (method, path, body) => {
    const response = await fetch(base + path, {
      method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (reply.value?.error) throw new Error(`WebDriver ${path}: ${reply.value.error}: ${reply.value.message}`);
    return reply.value;
  };
  for (let i = 0; ; i++) {
    try {
      await send('GET', '/status');
      break;
    } catch (error) {
      if (i > 100) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const session = await send('POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: miniBrowser, args: ['--automation'] } } },
  });
  const at = `/session/${session.sessionId}`;
  await send('POST', `${at}/timeouts`, { script: 120000, pageLoad: 60000 });
  return {
    name: 'WebKit',
    version: session.capabilities.browserVersion,
    goto: (url) => send('POST', `${at}/url`, { url }),
    // Runs the body of an async function, given `args`, and gives its result.
    run: (body, ...args) => send('POST', `${at}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
               (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
                 .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));`,
      args,
    }).then((reply) => {
      if (reply.error) throw new Error(reply.error);
      return reply.value;
    }),
    async close() {
      try {
        await send('DELETE', at);
      } finally {
        try {
          process.kill(-driver.pid, 'SIGTERM');
        } catch {
          // already gone
        }
      }
    },
  };
}
