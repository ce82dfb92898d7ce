// Two users of one deployment exchange a text message and read the conversation's history back,
// with async/await over the Promise twins, so the JavaScript thread never waits for the server.
//
// The deployment is named by KALVEXO_CHAT_HOST, KALVEXO_CHAT_PORT and KALVEXO_REST_URL (fixed
// hosts, no server list); the users and their secrets by KALVEXO_USERS ("alice:pw,bob:pw"), taken
// as passwords, or as tokens when KALVEXO_LOGIN is "token".
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import * as kalvexo from '../..';

interface Deployment {
  chatHost: string;
  chatPort: number;
  restUrl: string;
}

interface Account {
  user: string;
  secret: string;
}

// A rejection of a twin carries the engine's code; anything else is a fault of the program.
function isEngineError(error: unknown): error is kalvexo.KXAsyncError {
  return error instanceof Error && typeof (error as Partial<kalvexo.KXAsyncError>).code === 'number';
}

function newClient(deployment: Deployment, workRoot: string, user: string): kalvexo.KXClient {
  const work = fs.mkdtempSync(path.join(workRoot, `${user}-`));
  const configs = new kalvexo.KXChatConfigs(work, work, 'org#app');
  const hosts = configs.privateConfigs();
  hosts.enableDns = false;
  hosts.chatServer = deployment.chatHost;
  hosts.chatPort = deployment.chatPort;
  hosts.restServer = deployment.restUrl;
  return kalvexo.createKXClient(configs);
}

// A logged-in client keeps the process running until its logout, so a wait for an event runs
// under a timer, which bounds it.
function within<T>(what: string, ms: number, promise: Promise<T>): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, expired]).finally(() => clearTimeout(timer));
}

// Resolves with the first message the listener hears from `from`.
function nextMessageFrom(listener: kalvexo.KXChatManagerListener, from: string): Promise<kalvexo.KXMessage> {
  return new Promise((resolve) => {
    listener.onReceiveMessages = (messages: kalvexo.KXMessage[]) => {
      const found = messages.find((message) => message.from() === from);
      if (found) resolve(found);
    };
  });
}

function textOf(message: kalvexo.KXMessage): string {
  return message.bodies()
    .map((body) => (body instanceof kalvexo.KXTextMessageBody ? body.text() : `[body of kind ${body.type()}]`))
    .join(' ');
}

async function login(client: kalvexo.KXClient, account: Account, withToken: boolean): Promise<boolean> {
  try {
    if (withToken) await client.loginWithTokenAsync(account.user, account.secret);
    else await client.loginAsync(account.user, account.secret);
    return true;
  } catch (error) {
    if (!isEngineError(error)) throw error;
    // 202 is a refused password, 300 a server out of reach: see KXError.
    console.error(`${account.user}: login failed with ${error.code}: ${error.message}`);
    return false;
  }
}

async function main(): Promise<number> {
  const deployment: Deployment = {
    chatHost: process.env.KALVEXO_CHAT_HOST ?? '127.0.0.1',
    chatPort: Number(process.env.KALVEXO_CHAT_PORT ?? 5222),
    restUrl: process.env.KALVEXO_REST_URL ?? 'http://127.0.0.1:8080',
  };
  const [alice, bob]: Account[] = (process.env.KALVEXO_USERS ?? 'alice:alice-password,bob:bob-password')
    .split(',')
    .map((pair) => {
      const [user, secret = ''] = pair.split(':');
      return { user, secret };
    });
  const workRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'kalvexo-typed-'));
  const sender = newClient(deployment, workRoot, alice.user);
  const receiver = newClient(deployment, workRoot, bob.user);
  try {
    const withToken = process.env.KALVEXO_LOGIN === 'token';
    if (!(await login(sender, alice, withToken)) || !(await login(receiver, bob, withToken))) return 1;

    const listener = new kalvexo.KXChatManagerListener();
    const arrived = nextMessageFrom(listener, alice.user);
    receiver.getChatManager().addListener(listener);

    const message = kalvexo.createSendMessage(alice.user, bob.user, new kalvexo.KXTextMessageBody('Hello Bob'));
    await within('the send', 10000, sender.getChatManager().sendMessageAsync(message));
    console.log(`${bob.user} <- ${alice.user}: ${textOf(await within('the delivery', 10000, arrived))}`);

    const CHAT = 0; // KXConversationType: a one-to-one conversation
    const page = await sender.getChatManager().fetchHistoryMessagesAsync(bob.user, CHAT, 20);
    for (const past of page.result()) console.log(`history: ${past.from()} -> ${past.to()}: ${textOf(past)}`);
    if (page.nextPageCursor()) console.log(`older messages from ${page.nextPageCursor()} on`);

    receiver.getChatManager().removeListener(listener);
    await Promise.all([sender.logoutAsync(), receiver.logoutAsync()]);
    return 0;
  } catch (error) {
    console.error(isEngineError(error) ? `failed with ${error.code}: ${error.message}` : error);
    return 1;
  } finally {
    fs.rmSync(workRoot, { recursive: true, force: true });
  }
}

main().then((code) => process.exit(code));
