// The fake Quv service: an HTTP proxy on loopback that accepts CONNECT to the
// hosts it serves and terminates TLS on the tunnel itself, with certificates
// from a test CA made at start. Every request is recorded, and tests can
// script answers per route in front of the default API emulation.
//
//   const fake = await startFakeQuv();
//   env: HTTPS_PROXY=fake.proxyUrl, SSL_CERT_FILE=fake.caPath,
//        QUV_API_BASE=fake.apiBase
//   fake.route('GET', '/v1/topics/t_1/soul', { status: 500 });
//   ... fake.requests ...
//   await fake.close();

import { promises as fs, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';

import { defaultResponse } from './api.mjs';
import { isValidHost, makeCA, makeLeaf } from './certs.mjs';
import { QuvState } from './state.mjs';

export { kCipherSuite, QuvState } from './state.mjs';

const kDefaultHost = 'api.dev.quv.example';
const kMaxRequestBody = 64 << 20;

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function headerObject(rawHeaders) {
  const out = {};
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) {
    const name = rawHeaders[i].toLowerCase();
    out[name] = name in out ? `${out[name]}, ${rawHeaders[i + 1]}` : rawHeaders[i + 1];
  }
  return out;
}

// One request as the fake saw it.
class RecordedRequest {
  constructor(seq, req, body) {
    this.seq = seq;
    this.time = Date.now();
    this.method = req.method;
    this.url = req.url; // raw request target: path and query as sent
    const q = req.url.indexOf('?');
    this.path = q < 0 ? req.url : req.url.slice(0, q); // raw, still escaped
    this.query = q < 0 ? '' : req.url.slice(q + 1);
    this.searchParams = new URLSearchParams(this.query);
    this.rawHeaders = req.rawHeaders.slice(); // [name, value, ...] as sent
    this.headers = headerObject(req.rawHeaders); // lower-case names
    this.host = req.headers.host ?? '';
    this.sni = req.socket.servername || '';
    this.body = body;
  }

  text() {
    return this.body.toString('utf8');
  }

  json() {
    return JSON.parse(this.text());
  }

  // Every value sent for a header name (any case), in order.
  headerValues(name) {
    const want = name.toLowerCase();
    const out = [];
    for (let i = 0; i + 1 < this.rawHeaders.length; i += 2) {
      if (this.rawHeaders[i].toLowerCase() === want) out.push(this.rawHeaders[i + 1]);
    }
    return out;
  }

  toJSON() {
    return {
      seq: this.seq,
      method: this.method,
      url: this.url,
      headers: this.headers,
      body: this.text(),
    };
  }
}

function matches(route, req) {
  if (route.method !== '*' && route.method !== req.method) return false;
  if (route.path instanceof RegExp) {
    route.path.lastIndex = 0;
    const m = route.path.exec(req.path) ?? route.path.exec(req.url);
    return m ?? false;
  }
  return route.path === req.path || route.path === req.url ? [] : false;
}

function writeResponse(res, r) {
  const headers = { ...(r.headers ?? {}) };
  let body = r.body;
  if (r.json !== undefined) {
    body = JSON.stringify(r.json);
    if (!Object.keys(headers).some((h) => h.toLowerCase() === 'content-type')) {
      headers['content-type'] = 'application/json';
    }
  } else if (body !== undefined && !Buffer.isBuffer(body) && !(body instanceof Uint8Array) &&
             typeof body !== 'string') {
    body = JSON.stringify(body);
    headers['content-type'] ??= 'application/json';
  }
  const bytes = body === undefined ? Buffer.alloc(0) : Buffer.from(body);
  headers['content-length'] = String(bytes.length);
  res.writeHead(r.status ?? 200, headers);
  if (r.then === undefined) {
    res.end(bytes);
    return;
  }
  // Bytes sent unasked after the answer, on the same connection: with
  // thenDelayMs in a write of their own once the answer has gone, else in
  // the same write as the answer's body, after the headers went in a write
  // of their own (so, through TLS, the body and these bytes share a record,
  // and a client that reads just the body leaves them in its TLS layer).
  const then = Buffer.from(r.then);
  if (r.thenDelayMs === undefined) {
    res.flushHeaders();
    setTimeout(() => {
      res.socket.write(Buffer.concat([bytes, then]));
      res.end();
    }, 20);
  } else {
    res.end(bytes, () => setTimeout(() => res.socket?.write(then), r.thenDelayMs));
  }
}

export class FakeQuv {
  constructor(options) {
    this.options = options;
    this.state = new QuvState(options.auth);
    this.requests = [];
    this.refused = []; // { time, target, reason } for refused proxy requests
    this.routes = [];
    this.hosts = [];
    this.contexts = new Map(); // host -> SecureContext
    this.sockets = new Set();
    this.tlsConnections = 0; // TLS sessions accepted, to see connection reuse
    this.waiters = [];
    this.seq = 0;
  }

  get apiBase() {
    return `https://${this.hosts[0]}`;
  }

  get proxyUrl() {
    return `http://127.0.0.1:${this.proxyPort}`;
  }

  // The variables that point a client at this fake.
  env() {
    return { QUV_API_BASE: this.apiBase, HTTPS_PROXY: this.proxyUrl, SSL_CERT_FILE: this.caPath };
  }

  // Also serve host (CONNECT host:443), with its own certificate.
  async serveHost(host) {
    if (this.contexts.has(host)) return;
    const { key, cert } = await makeLeaf(this.dir, host);
    this.contexts.set(host, tls.createSecureContext({ key, cert }));
    this.leaf ??= { key, cert };
    this.hosts.push(host);
  }

  // Scripts an answer. method: 'GET', 'POST', ... or '*'. path: an exact raw
  // path (or path with query), or a RegExp tried on the raw path, then on the
  // path with query. answer: a response object { status, headers, body, json,
  // delayMs, destroy } or a function (req, ctx) returning one (or a promise of
  // one); returning undefined falls through to the next route and finally to
  // the default API. ctx = { state, match, fake, fallthrough() } where
  // fallthrough() computes the default API's answer. opts.times: answer only
  // that many times. Later routes win over earlier ones. Returns
  // { remove(), hits }.
  route(method, routePath, answer, opts = {}) {
    const route = { method: method.toUpperCase(), path: routePath, answer, left: opts.times ?? Infinity, hits: 0 };
    this.routes.unshift(route);
    return {
      remove: () => {
        this.routes = this.routes.filter((r) => r !== route);
      },
      get hits() {
        return route.hits;
      },
    };
  }

  // Answers the next `answers.length` matching requests in turn.
  sequence(method, routePath, answers) {
    const queue = [...answers];
    return this.route(method, routePath, () => queue.shift(), { times: answers.length });
  }

  clearRoutes() {
    this.routes = [];
  }

  clearRequests() {
    this.requests = [];
    this.refused = [];
  }

  // Recorded requests, optionally filtered by method and path (string or
  // RegExp, as for route()).
  requestsTo(method, routePath) {
    return this.requests.filter((r) =>
      matches({ method: method ? method.toUpperCase() : '*', path: routePath ?? /.*/ }, r));
  }

  // Resolves with the first recorded request (already seen or future) for
  // which pred holds; rejects after timeoutMs.
  waitForRequest(pred, timeoutMs = 60000) {
    const seen = this.requests.find(pred);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const w = { pred, resolve };
      w.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((x) => x !== w);
        reject(new Error(`fake-quv: no matching request within ${timeoutMs} ms`));
      }, timeoutMs);
      this.waiters.push(w);
    });
  }

  // Shortcuts into the state.
  addTopic(spec) { return this.state.addTopic(spec); }
  topic(id) { return this.state.topic(id); }
  addSession(token, account) { return this.state.addSession(token, account); }
  addAccountKey(key, accountId, scope) { return this.state.addAccountKey(key, accountId, scope); }
  addMessage(topicId, spec) { return this.state.addMessage(topicId, spec); }
  addCommit(topicId, entry) { return this.state.addCommit(topicId, entry); }

  log(line) {
    if (this.options.quiet) return;
    process.stderr.write(`fake-quv: ${line}\n`);
  }

  async handle(req, res) {
    const chunks = [];
    let size = 0;
    let tooBig = false;
    for await (const c of req) {
      size += c.length;
      if (size > kMaxRequestBody) tooBig = true;
      else chunks.push(c);
    }
    const rec = new RecordedRequest(++this.seq, req, Buffer.concat(chunks));
    this.requests.push(rec);
    for (const w of this.waiters.slice()) {
      if (w.pred(rec)) {
        clearTimeout(w.timer);
        this.waiters = this.waiters.filter((x) => x !== w);
        w.resolve(rec);
      }
    }
    if (this.options.log) this.log(`${rec.method} ${rec.url}`);

    let answer;
    try {
      answer = tooBig ? { status: 413, json: { error: 'body_too_large' } } : await this.answer(rec);
    } catch (err) {
      this.log(`handler for ${rec.method} ${rec.url} threw: ${err.stack ?? err}`);
      answer = { status: 500, json: { error: 'fake_handler_failed' } };
    }
    if (answer.delayMs) await sleep(answer.delayMs);
    if (answer.destroy) {
      req.socket.destroy();
      return;
    }
    writeResponse(res, answer);
  }

  async answer(rec) {
    const fallthrough = () => defaultResponse(this.state, rec);
    for (const route of this.routes.slice()) {
      if (route.left <= 0) continue;
      const match = matches(route, rec);
      if (!match) continue;
      let r = route.answer;
      if (typeof r === 'function') {
        r = await r(rec, { state: this.state, match, fake: this, fallthrough });
      }
      if (r === undefined || r === null) continue;
      route.left--;
      route.hits++;
      return r;
    }
    return fallthrough();
  }

  onConnect(req, socket, head) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
    socket.on('error', () => {});
    const target = req.url ?? '';
    const m = /^([^:]+):(\d+)$/.exec(target);
    const host = m ? m[1].toLowerCase() : '';
    if (!m || m[2] !== '443' || !this.contexts.has(host)) {
      this.refused.push({ time: Date.now(), target, reason: 'connect to a host this fake does not serve' });
      this.log(`refused CONNECT ${JSON.stringify(target)}`);
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head && head.length) socket.unshift(head);
    this.tlsServer.emit('connection', socket);
  }

  onPlainRequest(req, res) {
    this.refused.push({ time: Date.now(), target: `${req.method} ${req.url}`, reason: 'not a CONNECT request' });
    this.log(`refused ${req.method} ${JSON.stringify(req.url)}`);
    res.writeHead(403, { 'content-length': '0', connection: 'close' });
    res.end();
  }

  async start() {
    this.dir = await fs.mkdtemp(path.join(os.tmpdir(), 'fake-quv-'));
    const ca = await makeCA(this.dir);
    this.caPath = ca.caPath;
    this.caPem = ca.caPem;
    for (const h of this.options.hosts ?? [kDefaultHost]) {
      if (!isValidHost(h)) throw new Error(`fake-quv: not a host name: ${JSON.stringify(h)}`);
      await this.serveHost(h.toLowerCase());
    }

    this.tlsServer = https.createServer(
      {
        key: this.leaf.key,
        cert: this.leaf.cert,
        SNICallback: (name, cb) => cb(null, this.contexts.get(String(name).toLowerCase()) ?? null),
      },
      (req, res) => {
        this.handle(req, res).catch((err) => {
          this.log(`request failed: ${err.message}`);
          res.destroy();
        });
      },
    );
    this.tlsServer.on('tlsClientError', () => {});
    this.tlsServer.on('secureConnection', () => {
      this.tlsConnections++;
    });

    this.proxy = http.createServer((req, res) => this.onPlainRequest(req, res));
    this.proxy.on('connect', (req, socket, head) => this.onConnect(req, socket, head));
    this.proxy.on('clientError', (err, socket) => socket.destroy());
    await new Promise((resolve, reject) => {
      this.proxy.once('error', reject);
      this.proxy.listen(this.options.port ?? 0, '127.0.0.1', resolve);
    });
    this.proxyPort = this.proxy.address().port;

    if (this.options.seed) this.seed(this.options.seed);
    return this;
  }

  // seed: { topics: [topic spec...], sessions: { token: { account_id, email } },
  // accountKeys: { key: account_id or { account_id, scope } },
  // messages: [{ topic_id, ...message spec }] }
  seed(seed) {
    for (const t of seed.topics ?? []) this.addTopic(t);
    for (const [tok, acct] of Object.entries(seed.sessions ?? {})) this.addSession(tok, acct);
    for (const [key, a] of Object.entries(seed.accountKeys ?? {})) {
      if (typeof a === 'string') this.addAccountKey(key, a);
      else this.addAccountKey(key, a.account_id, a.scope);
    }
    for (const m of seed.messages ?? []) this.addMessage(m.topic_id, m);
  }

  async close() {
    for (const w of this.waiters) clearTimeout(w.timer);
    this.waiters = [];
    for (const s of this.sockets) s.destroy();
    if (this.proxy) {
      this.proxy.closeAllConnections?.();
      await new Promise((resolve) => this.proxy.close(() => resolve()));
    }
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }
}

// Starts a fake service. options: hosts (default ['api.dev.quv.example']; the
// first is apiBase), port (proxy port, default any free one), seed (see
// FakeQuv.seed), auth (sign-in settings: interval, expiresIn, pendingPolls,
// verificationUri, account), log (log every request to stderr), quiet (log
// not even refused CONNECTs).
export async function startFakeQuv(options = {}) {
  const fake = new FakeQuv(options);
  try {
    return await fake.start();
  } catch (err) {
    await fake.close();
    throw err;
  }
}
