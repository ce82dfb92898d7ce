'use strict';
// Starts the loopback chat server of test/service in a child process (binding calls such as
// login hold the JavaScript thread, so the server cannot share it) and drives its control port.
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');

const SERVICE_DIR = path.join(__dirname, '..', '..', 'service');

// Spawns a service script that prints its ports as one JSON line and serves until stdin closes.
function startService(script, controlPort) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(SERVICE_DIR, script)], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let buffered = '';
    const onData = (chunk) => {
      buffered += chunk;
      const newline = buffered.indexOf('\n');
      if (newline < 0) return;
      child.stdout.off('data', onData);
      const ports = JSON.parse(buffered.slice(0, newline));
      const port = controlPort(ports);
      resolve({
        ports,
        control: (route, body = {}) => control(port, route, body),
        stop: () => new Promise((done) => {
          child.once('exit', done);
          child.stdin.end();
        }),
      });
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`${script} exited with ${code}`)));
  });
}

function startChatServer() {
  return startService('chat-server.js', (ports) => ports.control);
}

// The HTTP service (REST, file store, group model); `url` is its main listener.
async function startHttpService() {
  const service = await startService('http-server.js',
    (ports) => ports.listeners.find((listener) => listener.name === 'main').port);
  const main = service.ports.listeners.find((listener) => listener.name === 'main');
  service.url = `http://${main.host}:${main.port}`;
  return service;
}

// A control request to a service; resolves with the parsed answer. A request without a body
// (a GET) sends none; `agent: false` takes a connection of its own instead of a pooled one.
function control(port, route, body, { method = 'POST', agent } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? '' : JSON.stringify(body);
    const request = http.request({
      host: '127.0.0.1', port, method, path: `/__control/${route}`, agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) },
    }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => {
        if (response.statusCode >= 400) reject(new Error(`${route}: ${response.statusCode} ${text}`));
        else resolve(text ? JSON.parse(text) : undefined);
      });
    });
    request.once('error', reject);
    request.end(data);
  });
}

module.exports = { startChatServer, startHttpService, control, SERVICE_DIR };
