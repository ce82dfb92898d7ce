'use strict';
// A second process for the chat tests: once the upload the test holds is recorded, logs in as
// KX_FROM, sends KX_COUNT texts "<from> <i>" to KX_TO, waits until they were routed, then
// releases the held answers once the receiver pulled them, and exits 0.
const http = require('node:http');
const kalvexo = require('../../..');
const { loggedIn, textMessage, waitFor } = require('./chat');

const port = Number(process.env.KX_CONTROL);
function control(route, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const request = http.request({ host: '127.0.0.1', port, method: 'POST', path: `/__control/${route}`,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(data) } }, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => (response.statusCode >= 400 ? reject(new Error(text)) : resolve(JSON.parse(text || '{}'))));
    });
    request.once('error', reject);
    request.end(data);
  });
}

(async () => {
  const since = Number(process.env.KX_SINCE);
  await control('wait', { kind: 'frame', exchange: 'upload', since, count: 1 });
  const server = { ports: { virlo: Number(process.env.KX_VIRLO) } };
  const from = process.env.KX_FROM;
  // In the test's folder, which the test removes.
  const client = loggedIn(process.env.KX_DIR, server, from);
  const count = Number(process.env.KX_COUNT);
  let done = 0;
  for (let i = 0; i < count; ++i) {
    const message = textMessage(from, process.env.KX_TO, `${from} ${i}`);
    const callback = new kalvexo.KXCallback(new kalvexo.KXCallbackObserverHandle());
    callback.onSuccess = () => { done += 1; };
    message.setCallback(callback);
    client.getChatManager().sendMessage(message);
  }
  await waitFor(() => done === count, 'the sends');
  await control('wait', { kind: 'route', since, count });
  // The receiver has pulled them (its engine raised the events) before the answer goes.
  const to = process.env.KX_TO;
  const waiting = () => new Promise((resolve, reject) => {
    http.get(`http://127.0.0.1:${port}/__control/connections`, (response) => {
      let text = '';
      response.on('data', (chunk) => { text += chunk; });
      response.on('end', () => resolve(JSON.parse(text).filter((c) => c.open && c.user === to).some((c) => c.routed > 0)));
    }).once('error', reject);
  });
  while (await waiting()) await new Promise((resolve) => setTimeout(resolve, 20));
  await new Promise((resolve) => setTimeout(resolve, 200));
  await control('release', {});
  client.logout();
  process.exit(0);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
