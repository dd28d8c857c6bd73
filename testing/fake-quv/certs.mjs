// A throw-away certificate authority for the fake service, made with the
// openssl command-line tool: one CA, and one server certificate per host the
// fake terminates TLS for.

import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { promises as fs } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Hosts must be plain DNS names; anything else would end up inside an
// openssl config file.
const kHostPattern = /^[A-Za-z0-9](?:[A-Za-z0-9-]{0,62})(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,62}))*$/;

export function isValidHost(host) {
  return typeof host === 'string' && host.length <= 253 && kHostPattern.test(host);
}

async function openssl(args, cwd) {
  try {
    await run('openssl', args, { cwd });
  } catch (err) {
    const detail = err.stderr ? String(err.stderr).trim() : err.message;
    throw new Error(`openssl ${args[0]} failed: ${detail}`);
  }
}

function serial() {
  // A positive 64-bit serial; the top bit cleared keeps it positive.
  const b = randomBytes(8);
  b[0] &= 0x7f;
  return '0x' + b.toString('hex');
}

// Makes the CA in dir. Returns { caPath, caKeyPath, caPem }.
export async function makeCA(dir) {
  const cnf = path.join(dir, 'ca.cnf');
  await fs.writeFile(
    cnf,
    [
      '[req]',
      'distinguished_name = dn',
      'prompt = no',
      '[dn]',
      'CN = Quv Test CA',
      '[ext]',
      'basicConstraints = critical,CA:TRUE',
      'keyUsage = critical,keyCertSign,cRLSign',
      'subjectKeyIdentifier = hash',
      '',
    ].join('\n'),
  );
  await openssl(
    ['req', '-x509', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
      '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '7', '-sha256',
      '-set_serial', serial(), '-config', cnf, '-extensions', 'ext'],
    dir,
  );
  const caPath = path.join(dir, 'ca.pem');
  return { caPath, caKeyPath: path.join(dir, 'ca.key'), caPem: await fs.readFile(caPath, 'utf8') };
}

// Issues a server certificate for host, signed by the CA in dir. Returns
// { key, cert } as PEM texts.
export async function makeLeaf(dir, host) {
  if (!isValidHost(host)) throw new Error(`not a host name: ${JSON.stringify(host)}`);
  const base = `leaf-${host}`;
  const cnf = path.join(dir, `${base}.cnf`);
  await fs.writeFile(
    cnf,
    [
      '[req]',
      'distinguished_name = dn',
      'prompt = no',
      '[dn]',
      `CN = ${host}`,
      '[ext]',
      'basicConstraints = critical,CA:FALSE',
      'keyUsage = critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage = serverAuth',
      `subjectAltName = DNS:${host}`,
      'subjectKeyIdentifier = hash',
      'authorityKeyIdentifier = keyid',
      '',
    ].join('\n'),
  );
  await openssl(
    ['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-keyout', `${base}.key`, '-out', `${base}.csr`, '-config', cnf],
    dir,
  );
  await openssl(
    ['x509', '-req', '-in', `${base}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca.key',
      '-set_serial', serial(), '-days', '7', '-sha256', '-extfile', cnf, '-extensions', 'ext',
      '-out', `${base}.pem`],
    dir,
  );
  return {
    key: await fs.readFile(path.join(dir, `${base}.key`), 'utf8'),
    cert: await fs.readFile(path.join(dir, `${base}.pem`), 'utf8'),
  };
}
