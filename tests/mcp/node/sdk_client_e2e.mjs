// The official MCP TypeScript SDK against zelhost mcp under Wine: over
// Streamable HTTP with the bearer token, and over stdio. Each run lists the
// tools, measures with get_loudness, inserts the built-in gain, wires it and
// sets it to -6 dB; the file zelhost writes afterwards must be the input at
// -6 dB (within 1e-4 on every sample).
//   node sdk_client_e2e.mjs WINE_RUN ZELHOST BUNDLE IN.wav WORKDIR
import { spawn } from "node:child_process";
import { readFileSync, existsSync, rmSync } from "node:fs";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [wineRun, zelhost, bundle, input, work] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures.push(what);
};

function floatSamples(path) {
  const data = readFileSync(path);
  let pos = 12;
  while (pos + 8 <= data.length) {
    const id = data.toString("ascii", pos, pos + 4);
    const size = data.readUInt32LE(pos + 4);
    if (id === "data") {
      const out = new Float32Array(size / 4);
      for (let i = 0; i < out.length; i++) out[i] = data.readFloatLE(pos + 8 + 4 * i);
      return out;
    }
    pos += 8 + size + (size & 1);
  }
  throw new Error(path + ": no data");
}

function checkOutput(path, what) {
  if (!existsSync(path)) return check(false, what + ": output written");
  const ref = floatSamples(input), out = floatSamples(path);
  const gain = Math.pow(10, -6 / 20);
  let worst = 0;
  for (let i = 0; i < Math.min(ref.length, out.length); i++) worst = Math.max(worst, Math.abs(out[i] - ref[i] * gain));
  check(ref.length === out.length && worst < 1e-4, `${what}: output = input at -6 dB, worst deviation ${worst.toExponential(1)}`);
}

async function mix(client, what) {
  const { tools } = await client.listTools();
  check(tools.length === 22 && tools.every((t) => t.inputSchema?.type === "object"), `${what}: listTools gives 22 tools`);
  const loud = await client.callTool({ name: "get_loudness", arguments: {} });
  const lufs = loud.structuredContent?.loudness?.integratedLufs;
  check(!loud.isError && lufs > -60, `${what}: get_loudness ${lufs}`);
  for (const [name, args] of [["insert_plugin", { query: "gain" }], ["connect_nodes", { from: -1, to: 0 }],
                              ["connect_nodes", { from: 0, to: -2 }], ["set_plugin_parameter", { slot: 0, id: 0, text: "-6 dB" }]]) {
    const r = await client.callTool({ name, arguments: args });
    check(!r.isError, `${what}: ${name} ${JSON.stringify(args)} -> ${r.content[0].text.slice(0, 80)}`);
  }
}

async function overHttp() {
  const out = `${work}/sdk_http_out.wav`;
  const host = spawn(wineRun, [zelhost, "mcp", bundle, "--in", input, "--port", "48300", "--out", out],
                     { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: host.stdout });
  let url, token;
  for await (const line of lines) {
    console.log("zelhost: " + line);
    if (line.startsWith("MCP endpoint: ")) url = line.slice(14).trim();
    if (line.startsWith("Bearer token: ")) { token = line.slice(14).trim(); break; }
  }
  const transport = new StreamableHTTPClientTransport(new URL(url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "zel-sdk-e2e", version: "1.0.0" });
  await client.connect(transport);
  check(!!transport.sessionId, "HTTP: the SDK got a session");
  await mix(client, "HTTP");
  await transport.terminateSession();
  await client.close();
  const ended = new Promise((resolve) => host.on("exit", resolve));
  host.stdin.end();
  check((await ended) === 0, "HTTP: zelhost mcp ended cleanly");
  checkOutput(out, "HTTP");
}

async function overStdio() {
  const out = `${work}/sdk_stdio_out.wav`;
  const transport = new StdioClientTransport({
    command: wineRun, args: [zelhost, "mcp", bundle, "--in", input, "--stdio", "--out", out],
    env: process.env, stderr: "inherit",
  });
  const client = new Client({ name: "zel-sdk-e2e", version: "1.0.0" });
  await client.connect(transport);
  await mix(client, "stdio");
  await client.close();  // closes standard input: zelhost writes the file and ends
  for (let i = 0; i < 600 && !existsSync(out); i++) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 1000));
  checkOutput(out, "stdio");
}

try {
  await overHttp();
  // The HTTP run's graph was kept in the profile's rack file: start afresh.
  rmSync(`${process.env.ZEL_PROFILE_DIR}/AppData/Roaming/ZELAnalyzer/rack.json`, { force: true });
  await overStdio();
} catch (e) {
  check(false, "unexpected: " + (e?.stack || e));
}
console.log(`${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
