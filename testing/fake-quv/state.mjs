// What the fake service remembers between requests: topics with their
// messages and MLS handshake history, accounts, sessions, account keys and
// the sign-in flows in progress.

import { randomBytes } from 'node:crypto';

export const kCipherSuite = 'MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519';

function hex(n) {
  return randomBytes(n).toString('hex');
}

function toBase64(v) {
  if (v === undefined || v === null || v === '') return undefined;
  if (typeof v === 'string') return v; // already base64
  return Buffer.from(v).toString('base64');
}

export class QuvState {
  constructor(auth = {}) {
    this.topics = new Map(); // topic id -> topic
    this.messages = new Map(); // message id -> message
    this.accounts = new Map(); // account id -> { account_id, email }
    this.sessions = new Map(); // session token -> account id
    this.accountKeys = new Map(); // account key -> { account_id, scope }
    this.revokedSessions = new Set();
    this.deviceCodes = new Map(); // device code -> flow
    this.magicLinks = []; // { email, token, link, used }
    this.auth = {
      interval: 1,
      expiresIn: 600,
      pendingPolls: 0,
      verificationUri: 'https://quv.example/device',
      account: { account_id: 'acct_signin', email: 'signin@example.com' },
      ...auth,
    };
    this.nextMessage = 1;
    this.nextCommit = 1;
  }

  // Adds (or replaces) a topic. Members: topic_id (required), alias,
  // visibility ("private"), crypto_mode ("none"), frozen, plan ("free"),
  // owner (account id), followers (account ids), keys (tokens that may
  // publish and read; when absent any bearer token may publish and anyone may
  // read), soul (members merged into the soul document), soulRaw (the soul
  // answered as these exact bytes instead), description, avatar_url.
  addTopic(spec) {
    if (!spec || typeof spec.topic_id !== 'string' || spec.topic_id === '') {
      throw new Error('addTopic needs a topic_id');
    }
    const topic = {
      alias: spec.topic_id,
      visibility: 'private',
      crypto_mode: 'none',
      frozen: false,
      plan: 'free',
      owner: null,
      followers: [],
      keys: null,
      downgraded: false,
      description: '',
      avatar_url: '',
      soul: {},
      soulRaw: undefined,
      ...spec,
      messages: [],
      commits: [],
      idempotency: new Map(),
    };
    this.topics.set(topic.topic_id, topic);
    return topic;
  }

  topic(id) {
    return this.topics.get(id);
  }

  addAccount(account_id, email = `${account_id}@example.com`) {
    let a = this.accounts.get(account_id);
    if (!a) {
      a = { account_id, email };
      this.accounts.set(account_id, a);
    }
    return a;
  }

  // Registers a session token for an account ({ account_id, email }).
  addSession(token, account) {
    const a = this.addAccount(account.account_id, account.email);
    this.sessions.set(token, a.account_id);
    this.revokedSessions.delete(token);
    return a;
  }

  // Registers an account key. scope: topic ids the key may see (all owned
  // topics when absent).
  addAccountKey(key, account_id, scope) {
    this.addAccount(account_id);
    this.accountKeys.set(key, { account_id, scope: scope ?? null });
  }

  newSession(account) {
    const token = `sess_${hex(16)}`;
    this.addSession(token, account);
    return token;
  }

  // Stores a message as if it had been published. spec: body (string or
  // bytes), body_type ("markdown"), content_type, title, run_id, return_url,
  // epoch, cipher_suite, crypto_mode (the X-Quv-Crypto-Mode of its body;
  // "e2e_mls" for body_type mls, else "none"). Returns the message.
  addMessage(topicId, spec) {
    const topic = this.topic(topicId);
    if (!topic) throw new Error(`no topic ${topicId}`);
    const id = spec.id ?? `m_${String(this.nextMessage++).padStart(6, '0')}${hex(4)}`;
    const body = Buffer.isBuffer(spec.body) ? spec.body : Buffer.from(spec.body ?? '');
    const bodyType = spec.body_type ?? 'markdown';
    const msg = {
      id,
      topic_id: topicId,
      body,
      body_type: bodyType,
      content_type:
        spec.content_type ??
        { json: 'application/json', mls: 'application/octet-stream' }[bodyType] ??
        'text/markdown',
      title: spec.title ?? '',
      run_id: spec.run_id ?? '',
      return_url: spec.return_url ?? '',
      epoch: spec.epoch,
      cipher_suite: spec.cipher_suite,
      crypto_mode: 'crypto_mode' in spec ? spec.crypto_mode : bodyType === 'mls' ? 'e2e_mls' : 'none',
      created_at: new Date().toISOString(),
    };
    topic.messages.push(msg);
    this.messages.set(id, msg);
    return msg;
  }

  // Appends one entry to a topic's MLS handshake history. commit and welcome
  // are bytes (Buffer/Uint8Array) or base64 texts; either may be absent.
  addCommit(topicId, { commit, welcome, epoch } = {}) {
    const topic = this.topic(topicId);
    if (!topic) throw new Error(`no topic ${topicId}`);
    const entry = { seq: this.nextCommit++, commit: toBase64(commit), welcome: toBase64(welcome) };
    if (epoch !== undefined) entry.epoch = epoch;
    topic.commits.push(entry);
    return entry;
  }

  // The envelope form of a message, as lists show it (no body bytes).
  envelope(msg) {
    const e = {
      id: msg.id,
      topic_id: msg.topic_id,
      body_type: msg.body_type,
      size: msg.body.length,
      created_at: msg.created_at,
    };
    if (msg.title) e.title = msg.title;
    if (msg.run_id) e.run_id = msg.run_id;
    if (msg.return_url) e.return_url = msg.return_url;
    if (msg.epoch !== undefined) e.epoch = msg.epoch;
    return e;
  }

  soulOf(topic) {
    const soul = {
      topic_id: topic.topic_id,
      alias: topic.alias,
      description: topic.description,
      avatar_url: topic.avatar_url,
      socials: {},
      pins: [],
      visibility: topic.visibility,
      crypto_mode: topic.crypto_mode,
    };
    if (topic.frozen) soul.frozen = true;
    return { ...soul, ...topic.soul };
  }

  topicSummary(topic) {
    return {
      topic_id: topic.topic_id,
      alias: topic.alias,
      visibility: topic.visibility,
      plan: topic.plan,
      crypto_mode: topic.crypto_mode,
    };
  }

  // Who a bearer token is: { kind: 'session'|'account_key', account_id,
  // scope } or null.
  whoIs(token) {
    if (!token) return null;
    if (this.sessions.has(token)) return { kind: 'session', account_id: this.sessions.get(token) };
    const k = this.accountKeys.get(token);
    if (k) return { kind: 'account_key', account_id: k.account_id, scope: k.scope };
    return null;
  }

  newDeviceFlow() {
    const flow = {
      device_code: `dc_${hex(16)}`,
      user_code: `${hex(2).toUpperCase()}-${hex(2).toUpperCase()}`,
      polls: 0,
      used: false,
      created: Date.now(),
    };
    this.deviceCodes.set(flow.device_code, flow);
    return flow;
  }

  newMagicLink(email) {
    const token = `ml_${hex(16)}`;
    const entry = { email, token, link: `https://quv.example/auth/magic?token=${token}`, used: false };
    this.magicLinks.push(entry);
    return entry;
  }
}
