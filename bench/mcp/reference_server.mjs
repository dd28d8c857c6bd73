// A typical stdio MCP server on the official TypeScript SDK, as the
// baseline for our server: it declares the tool definitions it is given and
// answers each tool with a canned result. topic_crypto first reads the
// topic's soul from the service over HTTPS, through HTTPS_PROXY and with the
// roots in SSL_CERT_FILE, the way our server does.
//
//   node reference_server.mjs <catalogue.json>
//
// catalogue.json: { "tools": [tool definitions], "results": { name: result } }
import { readFileSync } from "node:fs";
import http from "node:http";
import https from "node:https";
import tls from "node:tls";

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import {
  CallToolRequestSchema,
  ListToolsRequestSchema,
} from "@modelcontextprotocol/sdk/types.js";

const catalogue = JSON.parse(readFileSync(process.argv[2], "utf8"));

// Keeps one TLS connection through the proxy's CONNECT tunnel alive.
class TunnelAgent extends https.Agent {
  constructor(proxyUrl, ca) {
    super({ keepAlive: true, maxSockets: 1, ca });
    this.proxy = new URL(proxyUrl);
    this.ca = ca;
  }

  createConnection(options, callback) {
    const target = `${options.host}:${options.port}`;
    const req = http.request({
      host: this.proxy.hostname, port: this.proxy.port, method: "CONNECT",
      path: target, headers: { host: target },
    });
    req.once("connect", (res, socket) => {
      if (res.statusCode !== 200) {
        socket.destroy();
        callback(new Error(`proxy answered ${res.statusCode}`));
        return;
      }
      callback(null, tls.connect({ socket, servername: options.host, ca: this.ca }));
    });
    req.once("error", callback);
    req.end();
  }
}

const apiBase = new URL(process.env.QUV_API_BASE ?? "https://api.quv.example");
const agent = process.env.HTTPS_PROXY
  ? new TunnelAgent(process.env.HTTPS_PROXY,
    process.env.SSL_CERT_FILE ? readFileSync(process.env.SSL_CERT_FILE) : undefined)
  : new https.Agent({ keepAlive: true });

function getJson(path) {
  return new Promise((resolve, reject) => {
    const req = https.request({
      host: apiBase.hostname, port: apiBase.port || 443, path, method: "GET", agent,
      headers: { accept: "application/json", "user-agent": "reference-mcp/1" },
    }, (res) => {
      const chunks = [];
      res.on("data", (c) => chunks.push(c));
      res.on("end", () => {
        if (res.statusCode !== 200) {
          reject(new Error(`service answered ${res.statusCode}`));
          return;
        }
        try {
          resolve(JSON.parse(Buffer.concat(chunks).toString("utf8")));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on("error", reject);
    req.end();
  });
}

const server = new Server({ name: "reference-mcp", version: "1.0.0" },
  { capabilities: { tools: {} } });

server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: catalogue.tools }));

server.setRequestHandler(CallToolRequestSchema, async (request) => {
  const { name, arguments: args = {} } = request.params;
  const canned = catalogue.results[name];
  if (!canned) {
    return { content: [{ type: "text", text: `unknown tool ${name}` }], isError: true };
  }
  if (name === "topic_crypto") {
    const topic = String(args.topic_id ?? process.env.QUV_TOPIC_ID ?? "");
    try {
      const soul = await getJson(`/v1/topics/${encodeURIComponent(topic)}/soul`);
      if (typeof soul.crypto_mode !== "string") throw new Error("no crypto_mode");
    } catch (e) {
      return { content: [{ type: "text", text: `error: ${e.message}` }], isError: true };
    }
  }
  return canned;
});

await server.connect(new StdioServerTransport());
