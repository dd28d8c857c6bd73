// The e2e harness: the fake service, the binary as a subprocess, and MCP
// schema checks. Tests import everything from here.

export { startFakeQuv, kCipherSuite } from '../../../testing/fake-quv/index.mjs';
export { McpSchema, kProtocolVersions } from './mcp_schema.mjs';
export {
  QuvProcess,
  binaryPath,
  isWindowsBuild,
  isWindowsProgram,
  kDefaultTimeoutMs,
  launch,
  makeEnv,
  programPath,
  runBinary,
  spawnServer,
  tempDir,
  wineProfileDir,
} from './process.mjs';
export { isCI, needReference, referenceDir, sourceDir } from './reference.mjs';
