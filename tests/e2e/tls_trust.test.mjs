// Whom the binary trusts and how it reaches the service: the roots named
// by SSL_CERT_FILE (and SSL_CERT_DIR), and the proxy from HTTPS_PROXY. The
// Windows build speaks TLS through Schannel, which takes a PEM file of
// roots but no folder of them: there SSL_CERT_DIR is refused with a clear
// error instead of being ignored.

import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, test } from 'node:test';

import { makeCA } from '../../testing/fake-quv/certs.mjs';
import { isWindowsBuild, runBinary, startFakeQuv, tempDir } from './lib/index.mjs';

let fake;
let otherCA;
before(async () => {
  fake = await startFakeQuv({ quiet: true });
  fake.addSession('sess_t', { account_id: 'acct_t', email: 't@example.com' });
  otherCA = (await makeCA(tempDir('quv-other-ca-'))).caPath;
});
after(async () => {
  await fake.close();
});
afterEach(() => {
  fake.clearRequests();
});

// The fake's CA, copied into a folder whose name no ANSI code page holds.
function caInWideFolder() {
  const dir = path.join(tempDir('quv-ca-'), 'Zoë Test', 'Zertifikate', 'Łódź 日本');
  mkdirSync(dir, { recursive: true });
  const file = path.join(dir, 'ca.pem');
  copyFileSync(fake.env().SSL_CERT_FILE, file);
  return file;
}

function fileWith(text) {
  const file = path.join(tempDir('quv-ca-'), 'roots.pem');
  writeFileSync(file, text);
  return file;
}

describe('trusted roots and the proxy', () => {
  const kDirRefused =
    'SSL_CERT_DIR is set, but this TLS library cannot use a folder of trusted roots: ' +
    'unset it and name a PEM file in SSL_CERT_FILE';
  // ok: whoami reaches the fake and answers. Otherwise it fails before any
  // request reaches the fake, with stderr matching `error` when given.
  const cases = [
    { name: "the fake's CA in SSL_CERT_FILE", env: () => ({}), ok: true },
    { name: 'SSL_CERT_FILE in a folder named Łódź 日本', env: () => ({ SSL_CERT_FILE: caInWideFolder() }), ok: true },
    { name: 'the proxy from https_proxy', env: () => ({ HTTPS_PROXY: undefined, https_proxy: fake.proxyUrl }),
      ok: true },
    // Wine's Schannel checks a server's certificate against no system
    // roots at all (Windows does): there only a CA file is checked.
    { name: "without SSL_CERT_FILE the system's roots do not know the fake",
      env: () => ({ SSL_CERT_FILE: undefined }),
      skip: isWindowsBuild() && "Wine's Schannel does not check certificates against the system's roots" },
    { name: 'roots of another CA', env: () => ({ SSL_CERT_FILE: otherCA }) },
    // The reason names the file. Schannel would only report a broken chain
    // for a file without certificates: the Windows build checks it first.
    { name: 'a file that does not exist', env: () => ({ SSL_CERT_FILE: path.join(tempDir(), 'none.pem') }),
      error: isWindowsBuild() ? 'SSL_CERT_FILE: open ' : 'error setting certificate file' },
    { name: 'a file without a certificate', env: () => ({ SSL_CERT_FILE: fileWith('not a certificate\n') }),
      error: isWindowsBuild() ? 'SSL_CERT_FILE holds no PEM certificate: ' : 'error setting certificate file' },
    { name: 'an empty file', env: () => ({ SSL_CERT_FILE: fileWith('') }),
      error: isWindowsBuild() ? 'SSL_CERT_FILE holds no PEM certificate: ' : 'error setting certificate file' },
    // OpenSSL (Linux) adds the folder's roots to the file's; Schannel has
    // no folder of roots.
    { name: 'SSL_CERT_DIR beside the file', env: () => ({ SSL_CERT_DIR: tempDir('quv-ca-dir-') }),
      ok: !isWindowsBuild(), error: isWindowsBuild() ? kDirRefused : undefined },
  ];
  for (const c of cases) {
    test(c.name, { skip: c.skip }, async () => {
      const r = await runBinary({ fake, args: ['whoami'], env: { QUV_SESSION: 'sess_t', ...c.env() } });
      assert.equal(r.stdout, '');
      if (c.ok) {
        assert.equal(r.code, 0, r.stderr);
        assert.match(r.stderr, /^account_id: acct_t\n/);
        assert.equal(fake.requestsTo('GET', '/v1/me').length, 1);
        return;
      }
      assert.equal(r.code, 1, r.stderr);
      assert.match(r.stderr, /^quv-mcp: whoami: Get "https:\/\/api\.dev\.quv\.example\/v1\/me": .+\n$/);
      if (c.error) assert.ok(r.stderr.includes(c.error), r.stderr);
      assert.equal(fake.requests.length, 0, 'no request got through');
    });
  }
});
