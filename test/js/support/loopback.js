'use strict';
// Starts the loopback chat server of test/service in a child process (binding calls such as
// login hold the JavaScript thread, so the server cannot share it) and drives its control port.
const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');

const SERVICE_DIR = path.join(__dirname, '..', '..', 'service');

function startChatServer() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(SERVICE_DIR, 'chat-server.js')], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let buffered = '';
    const onData = (chunk) => {
      buffered += chunk;
      const newline = buffered.indexOf('\n');
      if (newline < 0) return;
      child.stdout.off('data', onData);
      const ports = JSON.parse(buffered.slice(0, newline));
      resolve({
        ports,
        control: (route, body = {}) => control(ports.control, route, body),
        stop: () => new Promise((done) => {
          child.once('exit', done);
          child.stdin.end();
        }),
      });
    };
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', onData);
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`chat-server.js exited with ${code}`)));
  });
}

function control(port, route, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const request = http.request({
      host: '127.0.0.1', port, method: 'POST', path: `/__control/${route}`,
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

module.exports = { startChatServer, SERVICE_DIR };
