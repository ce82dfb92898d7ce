// Uses of the API that must not compile: each line below is an error under the typings. Typings
// grown too loose (any, a missing parameter type) leave a marker without its error, which fails
// the compile.
import * as kalvexo from '../..';

declare const client: kalvexo.KXClient;
declare const chat: kalvexo.KXChatManager;
declare const message: kalvexo.KXMessage;
declare const listener: kalvexo.KXChatManagerListener;

export async function misuses(): Promise<void> {
  // @ts-expect-error a login twin resolves with nothing: there is no KXError to read
  (await client.loginAsync('alice', 'pw')).errorCode;
  // @ts-expect-error a twin takes no KXError out-parameter
  await client.loginAsync('alice', 'pw', new kalvexo.KXError());
  // @ts-expect-error the synchronous login answers a KXError, not a Promise
  await client.login('alice', 'pw').then(() => undefined);
  // @ts-expect-error user names are texts
  client.login(42, 'pw');
  // @ts-expect-error unref() answers the client, as a socket's does
  client.unref().then(() => undefined);
  // @ts-expect-error the conversation type is a number
  await chat.fetchHistoryMessagesAsync('bob', 'chat');
  // @ts-expect-error a history page holds messages, not groups
  const groups: kalvexo.KXGroup[] = (await chat.fetchHistoryMessagesAsync('bob', 0)).result();
  // @ts-expect-error the waiting form needs its KXError
  chat.recallMessage(message);
  // @ts-expect-error a send's Promise resolves with the message, not a KXError
  const sendError: kalvexo.KXError = await chat.sendMessageAsync(message);
  // @ts-expect-error a group listener is not a chat listener
  chat.addListener(new kalvexo.KXGroupManagerListener());
  // @ts-expect-error a plain object is not an observer handle
  new kalvexo.KXCallback({});
  // @ts-expect-error managers come from their client
  new kalvexo.KXChatManager();
  // @ts-expect-error the event hands over messages, not texts
  listener.onReceiveMessages = (texts: string[]) => texts.length;
  // @ts-expect-error an event property reads back as undefined, not as the function
  listener.onReceiveMessages([message]);
  // @ts-expect-error a rejection's code is a number
  const code: string = ({} as kalvexo.KXAsyncError).code;
  // @ts-expect-error image and video sizes are different classes
  new kalvexo.KXImageMessageBody('photo.png').setSize(new kalvexo.KXVideoSize(640, 480));
  // @ts-expect-error a body is one of the body classes
  kalvexo.createSendMessage('alice', 'bob', 'Hello Bob');
  void groups;
  void code;
}
