// The default behaviour of the fake service: a small emulation of the Quv
// HTTP API over the state in state.mjs. Scripted routes (index.mjs) run
// before these and may fall through to them.

import { kCipherSuite } from './state.mjs';

const kMaxBody = 1 << 20;
const kListLimit = 50;

function json(status, value, headers = {}) {
  return { status, json: value, headers };
}

function fail(status, code) {
  return json(status, { error: code });
}

function bearer(req) {
  const h = req.headers.authorization;
  if (typeof h !== 'string' || !h.startsWith('Bearer ')) return '';
  return h.slice('Bearer '.length);
}

function parseJson(buf) {
  try {
    return { ok: true, value: JSON.parse(buf.toString('utf8')) };
  } catch {
    return { ok: false };
  }
}

// May the token act on this topic? Topics without a key list are open to any
// bearer token for publishing and to anyone for reading.
function topicAccess(state, topic, token, { publish }) {
  if (topic.keys) {
    if (!token) return fail(401, 'unauthorized');
    if (topic.keys.includes(token)) return null;
    const who = state.whoIs(token);
    if (who && who.account_id === topic.owner) return null;
    return fail(403, 'forbidden');
  }
  if (publish && !token) return fail(401, 'unauthorized');
  return null;
}

function publish(state, req, topic) {
  const token = bearer(req);
  const denied = topicAccess(state, topic, token, { publish: true });
  if (denied) return denied;
  if (req.body.length > kMaxBody) return fail(413, 'body_too_large');

  const bodyType = req.headers['x-quv-body-type'];
  if (!['markdown', 'json', 'mls'].includes(bodyType)) return fail(400, 'bad_body_type');
  const spec = {
    body: req.body,
    body_type: bodyType,
    content_type: req.headers['content-type'],
    title: req.headers['x-quv-title'],
    run_id: req.headers['x-quv-run-id'],
    return_url: req.headers['x-quv-return-url'],
  };
  if (bodyType === 'mls') {
    if (topic.crypto_mode !== 'e2e_mls') return fail(409, 'topic_not_encrypted');
    const epoch = req.headers['x-quv-epoch'];
    if (typeof epoch !== 'string' || !/^\d{1,19}$/.test(epoch)) return fail(400, 'bad_epoch');
    if (req.headers['x-quv-cipher-suite'] !== kCipherSuite) return fail(400, 'bad_cipher_suite');
    spec.epoch = Number(epoch);
    spec.cipher_suite = kCipherSuite;
  } else {
    // Plaintext never lands in an encrypted topic.
    if (topic.crypto_mode === 'e2e_mls') return fail(409, 'topic_encrypted');
    if (bodyType === 'json' && !parseJson(req.body).ok) return fail(400, 'invalid_json');
  }

  const key = req.headers['idempotency-key'];
  if (key && topic.idempotency.has(key)) {
    return json(200, { id: topic.idempotency.get(key), topic_id: topic.topic_id });
  }
  const msg = state.addMessage(topic.topic_id, spec);
  if (key) topic.idempotency.set(key, msg.id);
  return json(201, { id: msg.id, topic_id: topic.topic_id });
}

function listMessages(state, req, topic) {
  const denied = topicAccess(state, topic, bearer(req), { publish: false });
  if (denied) return denied;
  const last = topic.messages.slice(-kListLimit).reverse();
  return json(200, { messages: last.map((m) => state.envelope(m)) });
}

function fetchBody(state, req, messageId) {
  const msg = state.messages.get(messageId);
  if (!msg) return fail(404, 'message_not_found');
  const topic = state.topic(msg.topic_id);
  const denied = topic && topicAccess(state, topic, bearer(req), { publish: false });
  if (denied) return denied;
  const headers = { 'content-type': msg.content_type };
  if (msg.crypto_mode !== null && msg.crypto_mode !== undefined) {
    headers['x-quv-crypto-mode'] = msg.crypto_mode;
  }
  return { status: 200, headers, body: msg.body };
}

function soul(state, topic) {
  if (topic.soulRaw !== undefined) {
    return { status: 200, headers: { 'content-type': 'application/json' }, body: topic.soulRaw };
  }
  return json(200, state.soulOf(topic));
}

function listCommits(state, req, topic) {
  const denied = topicAccess(state, topic, bearer(req), { publish: false });
  if (denied) return denied;
  const since = Number.parseInt(req.searchParams.get('since') ?? '0', 10) || 0;
  const commits = topic.commits
    .filter((c) => c.seq > since)
    .map((c) => {
      const out = { seq: c.seq };
      if (c.commit) out.commit = c.commit;
      if (c.welcome) out.welcome = c.welcome;
      if (c.epoch !== undefined) out.epoch = c.epoch;
      return out;
    });
  return json(200, { commits });
}

function postCommit(state, req, topic) {
  const denied = topicAccess(state, topic, bearer(req), { publish: true });
  if (denied) return denied;
  const body = parseJson(req.body);
  if (!body.ok || typeof body.value !== 'object' || body.value === null) {
    return fail(400, 'invalid_json');
  }
  const { commit, welcome, epoch } = body.value;
  if ((commit && typeof commit !== 'string') || (welcome && typeof welcome !== 'string')) {
    return fail(400, 'invalid_json');
  }
  if (!commit && !welcome) return fail(400, 'empty_commit');
  const entry = state.addCommit(topic.topic_id, { commit, welcome, epoch });
  return json(201, { seq: entry.seq });
}

// Calls that only a signed-in session may make. Returns [who, denial].
function sessionOnly(state, req) {
  const who = state.whoIs(bearer(req));
  if (!who) return [null, fail(401, 'unauthorized')];
  if (who.kind !== 'session') return [null, fail(403, 'session_required')];
  return [who, null];
}

function setCryptoMode(state, req, topic) {
  const [who, denied] = sessionOnly(state, req);
  if (denied) return denied;
  if (topic.owner !== who.account_id) return fail(403, 'forbidden');
  const body = parseJson(req.body);
  if (!body.ok || typeof body.value !== 'object' || body.value === null) {
    return fail(400, 'invalid_json');
  }
  if (body.value.confirm !== true) return fail(400, 'confirm_required');
  const mode = body.value.crypto_mode;
  if (mode !== 'none' && mode !== 'e2e_mls') return fail(400, 'invalid_crypto_mode');
  if (mode === 'e2e_mls' && topic.visibility === 'public') {
    return fail(409, 'public_topic_cannot_encrypt');
  }
  if (topic.crypto_mode === 'e2e_mls' && mode === 'none') topic.downgraded = true;
  topic.crypto_mode = mode;
  return json(200, {
    topic_id: topic.topic_id,
    crypto_mode: topic.crypto_mode,
    visibility: topic.visibility,
    downgraded: topic.downgraded,
  });
}

function listTopics(state, req) {
  const who = state.whoIs(bearer(req));
  if (!who) return fail(401, 'unauthorized');
  const topics = [...state.topics.values()]
    .filter((t) => t.owner === who.account_id)
    .filter((t) => !who.scope || who.scope.includes(t.topic_id))
    .map((t) => state.topicSummary(t));
  return json(200, { topics });
}

function subscriptions(state, req) {
  const [who, denied] = sessionOnly(state, req);
  if (denied) return denied;
  const subs = [...state.topics.values()]
    .filter((t) => t.followers.includes(who.account_id))
    .map((t) => state.topicSummary(t));
  return json(200, { account_id: who.account_id, subscriptions: subs.length ? subs : null });
}

function me(state, req) {
  const [who, denied] = sessionOnly(state, req);
  if (denied) return denied;
  const a = state.accounts.get(who.account_id);
  return json(200, { account_id: a.account_id, email: a.email });
}

function deviceCode(state, req) {
  const body = parseJson(req.body);
  if (!body.ok || typeof body.value?.client !== 'string') return fail(400, 'invalid_request');
  const flow = state.newDeviceFlow();
  const a = state.auth;
  return json(200, {
    device_code: flow.device_code,
    user_code: flow.user_code,
    verification_uri: a.verificationUri,
    verification_uri_complete: `${a.verificationUri}?code=${flow.user_code}`,
    expires_in: a.expiresIn,
    interval: a.interval,
  });
}

function deviceToken(state, req) {
  const body = parseJson(req.body);
  if (!body.ok || typeof body.value?.device_code !== 'string') return fail(400, 'invalid_request');
  const flow = state.deviceCodes.get(body.value.device_code);
  if (!flow || flow.used) return fail(400, 'invalid_grant');
  if (state.auth.expiresIn > 0 && Date.now() - flow.created > state.auth.expiresIn * 1000) {
    return fail(400, 'expired_token');
  }
  flow.polls++;
  if (flow.polls <= state.auth.pendingPolls) return fail(400, 'authorization_pending');
  flow.used = true;
  const session = state.newSession(state.auth.account);
  return json(200, { session, account_id: state.auth.account.account_id });
}

function magicLink(state, req) {
  const body = parseJson(req.body);
  const email = body.ok ? body.value?.email : undefined;
  if (typeof email !== 'string' || !/^[^@\s]+@[^@\s]+$/.test(email)) return fail(400, 'invalid_email');
  state.newMagicLink(email);
  return json(200, { sent: true });
}

function magicConsume(state, req) {
  const body = parseJson(req.body);
  const token = body.ok ? body.value?.token : undefined;
  const entry = state.magicLinks.find((m) => m.token === token);
  if (typeof token !== 'string' || !entry || entry.used) return fail(400, 'invalid_token');
  entry.used = true;
  const known = [...state.accounts.values()].find((a) => a.email === entry.email);
  const account = known ?? { account_id: state.auth.account.account_id, email: entry.email };
  return json(200, { session: state.newSession(account) });
}

function logout(state, req) {
  const token = bearer(req);
  if (!token || !state.sessions.has(token)) return fail(401, 'invalid_session');
  state.sessions.delete(token);
  state.revokedSessions.add(token);
  return json(200, { ok: true });
}

function withTopic(fn) {
  return (state, req, id) => {
    const topic = state.topic(id);
    if (!topic) return fail(404, 'topic_not_found');
    return fn(state, req, topic);
  };
}

// path pattern -> { METHOD: handler(state, req, ...decodedSegments) }
const kRoutes = [
  [/^\/v1\/topics\/([^/]+)\/messages$/, {
    POST: withTopic(publish),
    GET: withTopic(listMessages),
  }],
  [/^\/v1\/messages\/([^/]+)\/body$/, { GET: fetchBody }],
  [/^\/v1\/topics\/([^/]+)\/soul$/, { GET: withTopic((s, r, t) => soul(s, t)) }],
  [/^\/v1\/topics\/([^/]+)\/commits$/, {
    GET: withTopic(listCommits),
    POST: withTopic(postCommit),
  }],
  [/^\/v1\/topics\/([^/]+)\/crypto-mode$/, { POST: withTopic(setCryptoMode) }],
  [/^\/v1\/topics$/, { GET: listTopics }],
  [/^\/v1\/me\/subscriptions$/, { GET: subscriptions }],
  [/^\/v1\/me$/, { GET: me }],
  [/^\/v1\/auth\/device\/code$/, { POST: deviceCode }],
  [/^\/v1\/auth\/device\/token$/, { POST: deviceToken }],
  [/^\/v1\/auth\/magic-link$/, { POST: magicLink }],
  [/^\/v1\/auth\/magic-link\/consume$/, { POST: magicConsume }],
  [/^\/logout$/, { POST: logout }],
];

// Answers one recorded request with the emulated API. Never throws for bad
// input: a malformed path segment is a 400.
export function defaultResponse(state, req) {
  for (const [pattern, methods] of kRoutes) {
    const m = pattern.exec(req.path);
    if (!m) continue;
    const handler = methods[req.method];
    if (!handler) return fail(405, 'method_not_allowed');
    let segments;
    try {
      segments = m.slice(1).map((s) => decodeURIComponent(s));
    } catch {
      return fail(400, 'bad_path');
    }
    return handler(state, req, ...segments);
  }
  return fail(404, 'not_found');
}
