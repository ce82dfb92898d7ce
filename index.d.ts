// Type declarations of the kalvexo add-on: every function and class that `require('kalvexo')`
// exports.
//
// Conventions of the whole module:
// - The synchronous methods check their arguments and, when the kinds do not fit, do nothing and
//   answer undefined (an object of the wrong class throws a TypeError). The declarations give
//   the kinds that work.
// - Enumerations travel as plain numbers; the module exports no constants for them. Each type
//   alias below names the values.
// - Listener, callback and media-engine objects are classes whose `on…` (or request) properties
//   take a function; reading one answers undefined. Their functions run on the JavaScript thread,
//   handed over from the engine's threads.
// - Each class carries a private member `__kxBrand` that no object has: it keeps one class's
//   objects from standing in for another's of the same shape, under every compile target.
// - An object the engine made without a record behind it (an unknown id, a failed request, a
//   manager whose client is gone) answers undefined from its getters.
// - Methods whose JSDoc says "waits" hold the JavaScript thread for a server's reply, a time-out
//   or a transfer. Each has a Promise twin named with the suffix `Async`: the same arguments
//   without the `KXError` out-parameter. A twin waits on a thread of its own, resolves with what
//   the synchronous form returns and rejects with a `KXAsyncError` when the engine reports a
//   non-zero code (201 on a manager no client gave); wrong argument kinds, of the optional
//   arguments too (undefined counts as left out), throw a TypeError at once.
// - The module's TypeErrors and RangeErrors are Node's own kind: the message names the argument
//   and `code` is 'ERR_INVALID_ARG_TYPE', 'ERR_INVALID_ARG_VALUE' or 'ERR_OUT_OF_RANGE'. A member
//   called on an object of another class throws a TypeError: 'ERR_INVALID_THIS' from an accessor
//   or a `KXChatConfigs` method, V8's "Illegal invocation" (no `code`) from any other method.

// ---- Enumerations (numbers)

/** Chat kind of a message: 0 single, 1 group, 2 chat room. */
export type KXChatType = number;
/** 0 new, 1 delivering, 2 success (also every received message), 3 fail. */
export type KXMessageStatus = number;
/** 0 sent, 1 received. */
export type KXMessageDirection = number;
/** 0 text, 1 image, 2 video, 3 location, 4 voice, 5 file, 6 command. */
export type KXMessageBodyType = number;
/** 0 downloading, 1 downloaded, 2 failed, 3 pending. */
export type KXDownloadStatus = number;
/** 0 chat, 1 group chat, 2 chat room. */
export type KXConversationType = number;
/** 0 up (older messages), 1 down (newer messages). */
export type KXMessageSearchDirection = number;
/** 0 private (owner invites), 1 private (members invite), 2 public with approval, 3 public open. */
export type KXMucStyle = number;
/** 0 removed, 1 destroyed, 2 removed while offline (chat rooms). */
export type KXMucLeaveReason = number;
/** 0 iOS, 1 Android, 2 Linux, 3 macOS, 4 Windows, 16 other. */
export type KXOSType = number;
/** 0 debug, 1 warning, 2 error. */
export type KXLogLevel = number;
/** 0 none, 1 cable, 2 Wi-Fi, 3 mobile. */
export type KXNetworkType = number;
/**
 * -1 unknown; contacts: 2 remove, 3 accept, 4 decline, 5 ban, 6 allow; groups: 10 create,
 * 11 destroy, 12 join, 13 leave, 14 apply, 15 apply accepted, 16 apply declined, 17 invite,
 * 18 invite accepted, 19 invite declined, 20 kick, 21 ban, 22 allow, 23 block, 24 unblock,
 * 25 assign owner, and the higher values of the engine's table.
 */
export type KXMultiDevicesOperation = number;
/** 0 voice, 1 video. */
export type KXCallType = number;
/**
 * 0 hang-up, 1 no response, 2 reject, 3 busy, 4 fail, 5 unsupported, 6 offline; 101 to 103 ends
 * decided by the server's answer.
 */
export type KXCallEndReason = number;
/** 0 pause voice, 1 resume voice, 2 pause video, 3 resume video. */
export type KXStreamControlType = number;
/** 0 connected, 1 poor quality, 2 disconnected. */
export type KXCallNetworkStatus = number;
/**
 * 0 request a ticket, 1 change roles, 2 kick a member, 3 disband the conference, 4 select a
 * conference, 5 update the conference's attributes, 6 degrade a role.
 */
export type KXMediaRestOp = number;

// ---- Plain values

/** A muted member (`key`) and the end of the mute as the service gives it (`value`). */
export interface KXMute {
  key: string;
  value: number;
}

/** One parameter of a command message. */
export interface KXCmdParam {
  key: string;
  value: string;
}

/** One attribute of a message; `value` is missing for kinds without a JavaScript form. */
export interface KXMessageAttribute {
  attr: string;
  value?: boolean | number | string;
}

/**
 * What a Promise twin rejects with when the engine reports a non-zero code: an `Error` whose
 * `message` is the engine's text.
 */
export interface KXAsyncError extends Error {
  /** The engine's error code (see `KXError.errorCode`). */
  code: number;
  /** The engine's description, possibly empty. */
  description: string;
  /** The engine's error itself. */
  kxError: KXError;
}

/** Every body class a message can carry. */
export type KXAnyMessageBody =
  | KXMessageBody
  | KXTextMessageBody
  | KXLocationMessageBody
  | KXFileMessageBody
  | KXImageMessageBody
  | KXVoiceMessageBody
  | KXVideoMessageBody
  | KXCmdMessageBody;

// ---- Module functions

/** A fixed greeting, to see that the add-on loads. */
export declare function hello(): string;
/** A new client; throws an Error when `configs` is not a `KXChatConfigs`. */
export declare function createKXClient(configs: KXChatConfigs): KXClient;
/**
 * A message to send from `from` to `to` (chat type 0 when left out). Arguments it cannot use
 * (missing, or not of their kind) give an object that holds no message: sending it throws a
 * TypeError.
 */
export declare function createSendMessage(
  from: string, to: string, body: KXAnyMessageBody, chatType?: KXChatType): KXMessage;
/** A received message, with the id it had (a new id when left out). */
export declare function createReceiveMessage(
  from: string, to: string, body: KXAnyMessageBody, chatType?: KXChatType, msgId?: string): KXMessage;

// ---- Message bodies

/** The base body class; its objects are always empty. */
export declare class KXMessageBody {
  private __kxBrand;
  constructor();
  type(): undefined;
}

export declare class KXTextMessageBody {
  private __kxBrand;
  constructor(text: string);
  type(): KXMessageBodyType;
  text(): string;
}

export declare class KXLocationMessageBody {
  private __kxBrand;
  constructor(latitude: number, longitude: number, address?: string);
  type(): KXMessageBodyType;
  setLatitude(latitude: number): void;
  latitude(): number;
  setLongitude(longitude: number): void;
  longitude(): number;
  setAddress(address: string): void;
  address(): string;
}

/** A file attachment; a kind of image, video or voice gives a body of that engine class. */
export declare class KXFileMessageBody {
  private __kxBrand;
  constructor(localPath: string, kind?: KXMessageBodyType);
  type(): KXMessageBodyType;
  setDisplayName(name: string): void;
  displayName(): string;
  setLocalPath(path: string): void;
  localPath(): string;
  setRemotePath(path: string): void;
  remotePath(): string;
  setSecretKey(key: string): void;
  secretKey(): string;
  setFileLength(length: number): void;
  fileLength(): number;
  setDownloadStatus(status: KXDownloadStatus): void;
  downloadStatus(): KXDownloadStatus;
}

export declare class KXImageSize {
  private __kxBrand;
  constructor(width?: number, height?: number);
  get width(): number;
  set width(value: number);
  get height(): number;
  set height(value: number);
}

export declare class KXImageMessageBody {
  private __kxBrand;
  constructor(localPath?: string, thumbnailPath?: string);
  type(): KXMessageBodyType;
  setDisplayName(name: string): void;
  displayName(): string;
  setLocalPath(path: string): void;
  localPath(): string;
  setRemotePath(path: string): void;
  remotePath(): string;
  setSecretKey(key: string): void;
  secretKey(): string;
  setFileLength(length: number): void;
  fileLength(): number;
  setDownloadStatus(status: KXDownloadStatus): void;
  downloadStatus(): KXDownloadStatus;
  setThumbnailDisplayName(name: string): void;
  thumbnailDisplayName(): string;
  setThumbnailLocalPath(path: string): void;
  thumbnailLocalPath(): string;
  setThumbnailRemotePath(path: string): void;
  thumbnailRemotePath(): string;
  setThumbnailSecretKey(key: string): void;
  thumbnailSecretKey(): string;
  /** Copies the size into the body. */
  setThumbnailSize(size: KXImageSize): void;
  /** A copy of the thumbnail's size. */
  thumbnailSize(): KXImageSize;
  setThumbnailFileLength(length: number): void;
  thumbnailFileLength(): number;
  setThumbnailDownloadStatus(status: KXDownloadStatus): void;
  thumbnailDownloadStatus(): KXDownloadStatus;
  setSize(size: KXImageSize): void;
  size(): KXImageSize;
}

export declare class KXVoiceMessageBody {
  private __kxBrand;
  constructor(localPath?: string, duration?: number);
  type(): KXMessageBodyType;
  setDisplayName(name: string): void;
  displayName(): string;
  setLocalPath(path: string): void;
  localPath(): string;
  setRemotePath(path: string): void;
  remotePath(): string;
  setSecretKey(key: string): void;
  secretKey(): string;
  setFileLength(length: number): void;
  fileLength(): number;
  setDownloadStatus(status: KXDownloadStatus): void;
  downloadStatus(): KXDownloadStatus;
  setDuration(duration: number): void;
  duration(): number;
}

export declare class KXVideoSize {
  private __kxBrand;
  constructor(width?: number, height?: number);
  get width(): number;
  set width(value: number);
  get height(): number;
  set height(value: number);
}

export declare class KXVideoMessageBody {
  private __kxBrand;
  constructor(localPath?: string, thumbnailPath?: string);
  type(): KXMessageBodyType;
  setDisplayName(name: string): void;
  displayName(): string;
  setLocalPath(path: string): void;
  localPath(): string;
  setRemotePath(path: string): void;
  remotePath(): string;
  setSecretKey(key: string): void;
  secretKey(): string;
  setFileLength(length: number): void;
  fileLength(): number;
  setDownloadStatus(status: KXDownloadStatus): void;
  downloadStatus(): KXDownloadStatus;
  setThumbnailLocalPath(path: string): void;
  thumbnailLocalPath(): string;
  setThumbnailRemotePath(path: string): void;
  thumbnailRemotePath(): string;
  setThumbnailSecretKey(key: string): void;
  thumbnailSecretKey(): string;
  setThumbnailDownloadStatus(status: KXDownloadStatus): void;
  thumbnailDownloadStatus(): KXDownloadStatus;
  setSize(size: KXVideoSize): void;
  size(): KXVideoSize;
  setDuration(duration: number): void;
  duration(): number;
}

export declare class KXCmdMessageBody {
  private __kxBrand;
  constructor(action: string);
  type(): KXMessageBodyType;
  action(): string;
  setAction(action: string): void;
  params(): KXCmdParam[];
  /** Replaces the parameters; throws a TypeError (and keeps them) when a key or value is not a string. */
  setParams(params: KXCmdParam[]): void;
}

// ---- Messages and callbacks

export declare class KXMessage {
  private __kxBrand;
  /** A message to send (chat type 0 when left out). */
  constructor(from: string, to: string, body: KXAnyMessageBody, chatType?: KXChatType);
  /** A message of the given direction; a received one keeps `msgId`. */
  constructor(direction: KXMessageDirection, from: string, to: string, body: KXAnyMessageBody,
    chatType?: KXChatType, msgId?: string);
  msgId(): string;
  setMsgId(msgId: string): void;
  from(): string;
  setFrom(from: string): void;
  to(): string;
  setTo(to: string): void;
  conversationId(): string;
  setConversationId(conversationId: string): void;
  status(): KXMessageStatus;
  setStatus(status: KXMessageStatus): void;
  chatType(): KXChatType;
  setChatType(chatType: KXChatType): void;
  msgDirection(): KXMessageDirection;
  setMsgDirection(direction: KXMessageDirection): void;
  isRead(): boolean;
  setIsRead(isRead: boolean): void;
  isListened(): boolean;
  setIsListened(isListened: boolean): void;
  isReadAcked(): boolean;
  setIsReadAcked(isReadAcked: boolean): void;
  isDeliverAcked(): boolean;
  setIsDeliverAcked(isDeliverAcked: boolean): void;
  /** The message's time (milliseconds since the epoch for a new message). */
  timestamp(): number;
  setTimestamp(timestamp: number): void;
  localTime(): number;
  setLocalTime(localTime: number): void;
  /** New objects over the message's bodies (shared with it, not copies). */
  bodies(): KXAnyMessageBody[];
  clearBodies(): void;
  addBody(body: KXAnyMessageBody): void;
  setAttribute(key: string, value: boolean | number | string): void;
  /** A text attribute; undefined when there is none of that kind. */
  getAttribute(key: string): string | undefined;
  setJsonAttribute(key: string, json: string): void;
  getJsonAttribute(key: string): string | undefined;
  removeAttribute(key: string): void;
  clearAttributes(): void;
  ext(): KXMessageAttribute[];
  /** The callback set on the message, while its object lives. */
  callback(): KXCallback | undefined;
  /** The callback hears the send's or the transfer's outcome and progress. */
  setCallback(callback: KXCallback): void;
  setProgress(progress: number): void;
  getProgress(): number;
}

export declare class KXCallbackObserverHandle {
  private __kxBrand;
  constructor();
}

/**
 * The outcome of a send or a transfer. Set functions on it; the engine calls them on the
 * JavaScript thread.
 */
export declare class KXCallback {
  private __kxBrand;
  constructor(handle: KXCallbackObserverHandle);
  get onSuccess(): undefined;
  set onSuccess(handler: () => void);
  get onFail(): undefined;
  set onFail(handler: (error: KXError) => void);
  get onProgress(): undefined;
  /** Percent, 0 to 100. */
  set onProgress(handler: (progress: number) => void);
}

// ---- Settings, errors, client

/** Where the client connects when DNS is off: the server list is not fetched. */
export declare class KXChatPrivateConfigs {
  private __kxBrand;
  /** Made by `KXChatConfigs.privateConfigs()`; objects made with `new` hold nothing. */
  private constructor();
  get enableDns(): boolean;
  set enableDns(value: boolean);
  get chatServer(): string;
  set chatServer(value: string);
  get chatPort(): number;
  set chatPort(value: number);
  get restServer(): string;
  set restServer(value: string);
  get resolverServer(): string;
  set resolverServer(value: string);
  get chatDomain(): string;
  set chatDomain(value: string);
  get groupDomain(): string;
  set groupDomain(value: string);
}

/** A client's settings; throws an Error unless the three paths and key are texts. */
export declare class KXChatConfigs {
  private __kxBrand;
  constructor(resourcePath: string, workPath: string, appKey: string, deviceId?: number);
  setUsingHttps(value: boolean): void;
  getUsingHttps(): boolean;
  setSortMessageByServerTime(value: boolean): void;
  getSortMessageByServerTime(): boolean;
  getResourcePath(): string;
  getWorkPath(): string;
  setLogPath(path: string): void;
  getLogPath(): string;
  setDownloadPath(path: string): void;
  getDownloadPath(): string;
  setAppKey(appKey: string): void;
  getAppKey(): string;
  setIsSandboxMode(value: boolean): void;
  getIsSandboxMode(): boolean;
  setEnableConsoleLog(value: boolean): void;
  getEnableConsoleLog(): boolean;
  setAutoAcceptFriend(value: boolean): void;
  getAutoAcceptFriend(): boolean;
  setAutoAcceptGroup(value: boolean): void;
  getAutoAcceptGroup(): boolean;
  setRequireReadAck(value: boolean): void;
  getRequireReadAck(): boolean;
  setRequireDeliveryAck(value: boolean): void;
  getRequireDeliveryAck(): boolean;
  setAutoConversationLoaded(value: boolean): void;
  getAutoConversationLoaded(): boolean;
  setDeleteMessageAsExitGroup(value: boolean): void;
  getDeleteMessageAsExitGroup(): boolean;
  setIsChatroomOwnerLeaveAllowed(value: boolean): void;
  getIsChatroomOwnerLeaveAllowed(): boolean;
  /** A count of 0 or below keeps the previous one. */
  setNumOfMessageLoaded(count: number): void;
  getNumOfMessageLoaded(): number;
  setOs(os: KXOSType): void;
  getOs(): KXOSType;
  setOsVersion(version: string): void;
  getOsVersion(): string;
  setSdkVersion(version: string): void;
  getSdkVersion(): string;
  getDeviceID(): number;
  setClientResource(resource: string): void;
  clientResource(): string;
  setLogLevel(level: KXLogLevel): void;
  deviceUuid(): string;
  setDeviceName(name: string): void;
  getDeviceName(): string;
  /** The fixed hosts of a deployment, shared with these settings. */
  privateConfigs(): KXChatPrivateConfigs;
  setDeleteMessageAsExitChatRoom(value: boolean): void;
  getDeleteMessageAsExitChatRoom(): boolean;
  setUsingHttpsOnly(value: boolean): void;
  getUsingHttpsOnly(): boolean;
  setDnsURL(url: string): void;
  getDnsURL(): string;
  setTransferAttachments(value: boolean): void;
  getTransferAttachments(): boolean;
  setAutoDownloadThumbnail(value: boolean): void;
  getAutoDownloadThumbnail(): boolean;
}

/** An engine error: the result of a failed operation and the out-parameter the waiting methods fill. */
export declare class KXError {
  private __kxBrand;
  /** Code 0 and no description when left out; a code alone takes its text from the engine's table
   * (a negative code alone is ignored). */
  constructor(code?: number, description?: string);
  setErrorCode(code: number, description: string): void;
  /** 0 is success. */
  get errorCode(): number;
  set errorCode(value: number);
  get description(): string;
  set description(value: string);
}

export declare class KXConnectionListener {
  private __kxBrand;
  constructor();
  get onConnect(): undefined;
  set onConnect(handler: () => void);
  get onDisconnect(): undefined;
  set onDisconnect(handler: (error: KXError) => void);
  get onPong(): undefined;
  set onPong(handler: () => void);
}

export declare class KXLoginInfo {
  private __kxBrand;
  /** Made by `KXClient.getLoginInfo()`. */
  private constructor();
  loginUser(): string;
  loginPassword(): string;
  loginToken(): string;
}

export declare class KXMultiDevicesListener {
  private __kxBrand;
  constructor();
  get onContactMultiDevicesEvent(): undefined;
  set onContactMultiDevicesEvent(handler: (operation: KXMultiDevicesOperation, target: string, ext: string) => void);
  get onGroupMultiDevicesEvent(): undefined;
  set onGroupMultiDevicesEvent(handler: (operation: KXMultiDevicesOperation, groupId: string, members: string[]) => void);
}

export declare class KXDeviceInfo {
  private __kxBrand;
  /** Made by `KXClient.getLoggedInDevicesFromServer()`. */
  private constructor();
  get resource(): string;
  set resource(value: string);
  get deviceUUID(): string;
  set deviceUUID(value: string);
  get deviceName(): string;
  set deviceName(value: string);
}

// ---- Conversations and chat

export declare class KXConversation {
  private __kxBrand;
  /** Made by the chat manager. */
  private constructor();
  conversationId(): string;
  conversationType(): KXConversationType;
  removeMessage(messageOrId: KXMessage | string): boolean;
  insertMessage(message: KXMessage): boolean;
  appendMessage(message: KXMessage): boolean;
  updateMessage(message: KXMessage): boolean;
  clearAllMessages(): boolean;
  markMessageAsRead(msgId: string, isRead?: boolean): boolean;
  markAllMessagesAsRead(isRead?: boolean): boolean;
  unreadMessagesCount(): number;
  messagesCount(): number;
  /** An empty message object when the id is unknown. */
  loadMessage(msgId: string): KXMessage;
  latestMessage(): KXMessage;
  latestMessageFromOthers(): KXMessage;
  /** 0: up to `count` messages from `refMsgId` on. */
  loadMoreMessages(by: 0, refMsgId: string, count: number, direction?: KXMessageSearchDirection): KXMessage[];
  /** 1: up to `count` messages from the time on. */
  loadMoreMessages(by: 1, timeStamp: number, count: number, direction?: KXMessageSearchDirection): KXMessage[];
  /** 2: messages with a body of the kind. */
  loadMoreMessages(by: 2, type: KXMessageBodyType, timeStamp?: number, count?: number, from?: string,
    direction?: KXMessageSearchDirection): KXMessage[];
  /** 3: messages whose text holds the key words. */
  loadMoreMessages(by: 3, keywords: string, timeStamp?: number, count?: number, from?: string,
    direction?: KXMessageSearchDirection): KXMessage[];
  /** 4: up to `maxCount` messages between the two times. */
  loadMoreMessages(by: 4, startMs: number, endMs: number, maxCount: number): KXMessage[];
  extField(): string;
  setExtField(ext: string): boolean;
  lastSyncedMsgId(): string;
}

export declare class KXContactListener {
  private __kxBrand;
  constructor();
  get onContactAdded(): undefined;
  set onContactAdded(handler: (user: string) => void);
  get onContactDeleted(): undefined;
  set onContactDeleted(handler: (user: string) => void);
  get onContactInvited(): undefined;
  set onContactInvited(handler: (user: string, reason: string) => void);
  get onContactAgreed(): undefined;
  set onContactAgreed(handler: (user: string) => void);
  get onContactRefused(): undefined;
  set onContactRefused(handler: (user: string) => void);
}

export declare class KXContactManager {
  private __kxBrand;
  /** Made by `KXClient.getContactManager()`. */
  private constructor();
  registerContactListener(listener: KXContactListener): void;
  removeContactListener(listener: KXContactListener): void;
  /** Waits for the server. */
  allContacts(error: KXError): string[];
  /** Waits for the server. */
  getContactsFromServer(error: KXError): string[];
  getContactsFromDB(error: KXError): string[];
  /** Waits for the server. */
  inviteContact(user: string, reason: string, error: KXError): void;
  /** Waits for the server. */
  deleteContact(user: string, error: KXError, keepConversation: boolean): void;
  /** Waits for the server. */
  acceptInvitation(user: string, error: KXError): void;
  /** Waits for the server. */
  declineInvitation(user: string, error: KXError): void;
  /** Waits for the server. */
  blacklist(error: KXError): string[];
  /** Waits for the server. */
  getBlackListFromServer(error: KXError): string[];
  getBlackListFromDB(error: KXError): string[];
  /** Waits for the server. */
  saveBlackList(names: string[], error: KXError): void;
  /** Waits for the server. */
  addToBlackList(user: string, both: boolean, error: KXError): void;
  /** Waits for the server. */
  removeFromBlackList(user: string, error: KXError): void;
  /** Waits for the server. */
  getSelfIdsOnOtherPlatform(error: KXError): string[];
  allContactsAsync(): Promise<string[]>;
  getContactsFromServerAsync(): Promise<string[]>;
  blacklistAsync(): Promise<string[]>;
  getBlackListFromServerAsync(): Promise<string[]>;
  getSelfIdsOnOtherPlatformAsync(): Promise<string[]>;
  inviteContactAsync(user: string, reason: string): Promise<void>;
  deleteContactAsync(user: string, keepConversation: boolean): Promise<void>;
  acceptInvitationAsync(user: string): Promise<void>;
  declineInvitationAsync(user: string): Promise<void>;
  saveBlackListAsync(names: string[]): Promise<void>;
  addToBlackListAsync(user: string, both: boolean): Promise<void>;
  removeFromBlackListAsync(user: string): Promise<void>;
}

export declare class KXChatManagerListener {
  private __kxBrand;
  constructor();
  get onReceiveMessages(): undefined;
  set onReceiveMessages(handler: (messages: KXMessage[]) => void);
  get onReceiveCmdMessages(): undefined;
  set onReceiveCmdMessages(handler: (messages: KXMessage[]) => void);
  get onMessageStatusChanged(): undefined;
  set onMessageStatusChanged(handler: (message: KXMessage, error: KXError) => void);
  get onMessageAttachmentsStatusChanged(): undefined;
  set onMessageAttachmentsStatusChanged(handler: (message: KXMessage, error: KXError) => void);
  get onReceiveHasReadAcks(): undefined;
  set onReceiveHasReadAcks(handler: (messages: KXMessage[]) => void);
  get onReceiveHasDeliveredAcks(): undefined;
  set onReceiveHasDeliveredAcks(handler: (messages: KXMessage[]) => void);
  get onReceiveRecallMessages(): undefined;
  set onReceiveRecallMessages(handler: (messages: KXMessage[]) => void);
  get onUpdateConversationList(): undefined;
  set onUpdateConversationList(handler: (conversations: KXConversation[]) => void);
}

export declare class KXChatManager {
  private __kxBrand;
  /** Made by `KXClient.getChatManager()`. */
  private constructor();
  /**
   * Returns at once; the message's callback hears the outcome (500 at once for a message without
   * recipient or with a chat type outside 0-2). Throws a TypeError for a message object that
   * holds no message (what `createSendMessage` makes of arguments it cannot use).
   */
  sendMessage(message: KXMessage): void;
  /**
   * Resolves with the message once the server has it; rejects with the engine's error (its
   * `code`, `description` and `kxError`) when the send fails. A callback set on the message still
   * runs. Throws a TypeError for an empty message.
   */
  sendMessageAsync(message: KXMessage): Promise<KXMessage>;
  sendReadAckForMessage(message: KXMessage): void;
  /** Waits for the server (up to 30 s). */
  recallMessage(message: KXMessage, error: KXError): void;
  /** As `sendMessage`. */
  resendMessage(message: KXMessage): void;
  /** Returns at once; the message's callback hears the outcome. */
  downloadMessageThumbnail(message: KXMessage): void;
  /** Returns at once; the message's callback hears the outcome. */
  downloadMessageAttachments(message: KXMessage): void;
  removeConversation(conversationId: string, removeMessages?: boolean): void;
  removeConversations(conversations: KXConversation[], removeMessages?: boolean): void;
  /** Made unless `createIfNotExist` is false (true when left out). */
  conversationWithType(conversationId: string, type: KXConversationType, createIfNotExist?: boolean): KXConversation;
  getConversations(): KXConversation[];
  loadAllConversationsFromDB(): KXConversation[];
  addListener(listener: KXChatManagerListener): void;
  removeListener(listener: KXChatManagerListener): void;
  /** Removes the listeners added from JavaScript. */
  clearListeners(): void;
  /** Not available from JavaScript: does nothing. */
  setEncryptProvider(...args: unknown[]): undefined;
  /** Not available from JavaScript: undefined. */
  getEncryptProvider(): undefined;
  /** False (and nothing stored) when one of the objects holds no message. */
  insertMessages(messages: KXMessage[]): boolean;
  /** Waits for the server: one page of the conversation's history (20 messages when left out). */
  fetchHistoryMessages(conversationId: string, type: KXConversationType, error: KXError, pageSize?: number,
    startMsgId?: string): KXCursorResult<KXMessage>;
  /** An empty message object when the id is unknown. */
  getMessage(msgId: string): KXMessage;
  updateParticipant(from: string, to: string): boolean;
  /** Waits for the upload. */
  uploadLog(): void;
  recallMessageAsync(message: KXMessage): Promise<void>;
  /**
   * One fetch per conversation runs at a time: a second one waits for the first. `pageSize`
   * (20 when left out) is a positive integer, else a RangeError; above 2147483647 it counts as
   * 2147483647.
   */
  fetchHistoryMessagesAsync(conversationId: string, type: KXConversationType, pageSize?: number,
    startMsgId?: string): Promise<KXCursorResult<KXMessage>>;
  /** Resolves once the upload has ended, whatever came of it (the engine's upload has no result). */
  uploadLogAsync(): Promise<void>;
}

// ---- Result pages

export declare class KXStringCursorResult {
  private __kxBrand;
  private constructor();
  nextPageCursor(): string;
  result(): string[];
}

/** A page of messages, groups or chat rooms and the cursor of the next page. */
export declare class KXCursorResult<T extends KXMessage | KXGroup | KXChatroom = KXMessage | KXGroup | KXChatroom> {
  private __kxBrand;
  private constructor();
  nextPageCursor(): string;
  result(): T[];
}

/** A numbered page of groups or chat rooms and the total count. */
export declare class KXPageResult<T extends KXGroup | KXChatroom = KXGroup | KXChatroom> {
  private __kxBrand;
  private constructor();
  count(): number;
  result(): T[];
}

// ---- Groups

export declare class KXMucSetting {
  private __kxBrand;
  constructor(style: KXMucStyle, maxUserCount: number, inviteNeedConfirm: boolean, extension?: string);
  setStyle(style: KXMucStyle): void;
  style(): KXMucStyle;
  setMaxUserCount(count: number): void;
  maxUserCount(): number;
  setInviteNeedConfirm(value: boolean): void;
  inviteNeedConfirm(): boolean;
  setExtension(extension: string): void;
  extension(): string;
}

export declare class KXMucSharedFile {
  private __kxBrand;
  constructor(fileId: string, fileName: string, fileOwner: string, create: number, fileSize?: number);
  fileId(): string;
  fileName(): string;
  fileOwner(): string;
  /** The creation time, as the service gives it. */
  create(): number;
  /** Bytes. */
  fileSize(): number;
}

export declare class KXGroup {
  private __kxBrand;
  /** Made by the group manager. */
  private constructor();
  groupId(): string;
  groupSubject(): string;
  groupDescription(): string;
  groupOwner(): string;
  /** The group's own setting: changes through it show in the group. */
  groupSetting(): KXMucSetting;
  groupMembersCount(): number;
  groupMemberType(): number;
  isPushEnabled(): boolean;
  isMessageBlocked(): boolean;
  groupMembers(): string[];
  groupBans(): string[];
  groupAdmins(): string[];
  groupMutes(): KXMute[];
  groupSharedFiles(): KXMucSharedFile[];
  groupAnnouncement(): string;
}

export declare class KXGroupManagerListener {
  private __kxBrand;
  constructor();
  get onReceiveInviteFromGroup(): undefined;
  set onReceiveInviteFromGroup(handler: (groupId: string, inviter: string, reason: string) => void);
  get onReceiveInviteAcceptionFromGroup(): undefined;
  set onReceiveInviteAcceptionFromGroup(handler: (groupId: string, invitee: string) => void);
  get onReceiveInviteDeclineFromGroup(): undefined;
  set onReceiveInviteDeclineFromGroup(handler: (groupId: string, invitee: string, reason: string) => void);
  get onAutoAcceptInvitationFromGroup(): undefined;
  set onAutoAcceptInvitationFromGroup(handler: (groupId: string, inviter: string, message: string) => void);
  get onLeaveGroup(): undefined;
  set onLeaveGroup(handler: (groupId: string, reason: KXMucLeaveReason) => void);
  get onReceiveJoinGroupApplication(): undefined;
  set onReceiveJoinGroupApplication(handler: (groupId: string, from: string, message: string) => void);
  get onReceiveAcceptionFromGroup(): undefined;
  set onReceiveAcceptionFromGroup(handler: (groupId: string) => void);
  get onReceiveRejectionFromGroup(): undefined;
  set onReceiveRejectionFromGroup(handler: (groupId: string, reason: string) => void);
  get onUpdateMyGroupList(): undefined;
  set onUpdateMyGroupList(handler: (groupIds: string[]) => void);
  get onAddMutesFromGroup(): undefined;
  set onAddMutesFromGroup(handler: (groupId: string, mutes: string[], muteExpire: number) => void);
  get onRemoveMutesFromGroup(): undefined;
  set onRemoveMutesFromGroup(handler: (groupId: string, mutes: string[]) => void);
  get onAddAdminFromGroup(): undefined;
  set onAddAdminFromGroup(handler: (groupId: string, admin: string) => void);
  get onRemoveAdminFromGroup(): undefined;
  set onRemoveAdminFromGroup(handler: (groupId: string, admin: string) => void);
  get onAssignOwnerFromGroup(): undefined;
  set onAssignOwnerFromGroup(handler: (groupId: string, newOwner: string, oldOwner: string) => void);
  get onMemberJoinedGroup(): undefined;
  set onMemberJoinedGroup(handler: (groupId: string, member: string) => void);
  get onMemberLeftGroup(): undefined;
  set onMemberLeftGroup(handler: (groupId: string, member: string) => void);
  get onUpdateAnnouncementFromGroup(): undefined;
  set onUpdateAnnouncementFromGroup(handler: (groupId: string, announcement: string) => void);
  get onUploadSharedFileFromGroup(): undefined;
  set onUploadSharedFileFromGroup(handler: (groupId: string, file: KXMucSharedFile) => void);
  get onDeleteSharedFileFromGroup(): undefined;
  set onDeleteSharedFileFromGroup(handler: (groupId: string, fileId: string) => void);
}

/** The group operations; all but the listener methods, `groupWithId` and `loadAllMyGroupsFromDB` wait for the server. */
export declare class KXGroupManager {
  private __kxBrand;
  /** Made by `KXClient.getGroupManager()`. */
  private constructor();
  /** Throws a TypeError unless the argument is a `KXGroupManagerListener`. */
  addListener(listener: KXGroupManagerListener): void;
  removeListener(listener: KXGroupManagerListener): void;
  clearListeners(): void;
  groupWithId(groupId: string): KXGroup;
  /** Waits for the server. */
  allMyGroups(error: KXError): KXGroup[];
  loadAllMyGroupsFromDB(): KXGroup[];
  /** Waits for the server. */
  fetchAllMyGroups(error: KXError): KXGroup[];
  /** Waits for the server. */
  fetchAllMyGroupsWithPage(pageNum: number, pageSize: number, error: KXError): KXGroup[];
  /** Waits for the server. */
  fetchPublicGroupsWithCursor(cursor: string, pageSize: number, error: KXError): KXCursorResult<KXGroup>;
  /** Waits for the server. */
  fetchPublicGroupsWithPage(pageNum: number, pageSize: number, error: KXError): KXPageResult<KXGroup>;
  /** Waits for the server. */
  createGroup(subject: string, description: string, welcomeMessage: string, setting: KXMucSetting,
    members: string[], error: KXError): KXGroup;
  /** Waits for the server. */
  joinPublicGroup(groupId: string, error: KXError): KXGroup;
  /** Waits for the server. */
  applyJoinPublicGroup(groupId: string, nickName: string, message: string, error: KXError): KXGroup;
  /** Waits for the server. */
  leaveGroup(groupId: string, error: KXError): void;
  /** Waits for the server. */
  destroyGroup(groupId: string, error: KXError): void;
  /** Waits for the server. */
  addGroupMembers(groupId: string, members: string[], welcomeMessage: string, error: KXError): KXGroup;
  /** Waits for the server. */
  removeGroupMembers(groupId: string, members: string[], error: KXError): KXGroup;
  /** Waits for the server. */
  blockGroupMembers(groupId: string, members: string[], error: KXError, reason?: string): KXGroup;
  /** Waits for the server. */
  unblockGroupMembers(groupId: string, members: string[], error: KXError): KXGroup;
  /** Waits for the server. */
  changeGroupSubject(groupId: string, subject: string, error: KXError): KXGroup;
  /** Waits for the server. */
  changeGroupDescription(groupId: string, description: string, error: KXError): KXGroup;
  /** Waits for the server. */
  changeGroupExtension(groupId: string, extension: string, error: KXError): KXGroup;
  /** Waits for the server; the members only when `fetchMembers` is true. */
  fetchGroupSpecification(groupId: string, error: KXError, fetchMembers?: boolean): KXGroup;
  /** Waits for the server. */
  fetchGroupMembers(groupId: string, cursor: string, pageSize: number, error: KXError): KXStringCursorResult;
  /** Waits for the server. */
  fetchGroupBans(groupId: string, pageNum: number, pageSize: number, error: KXError): string[];
  /** Waits for the server. */
  searchPublicGroup(groupId: string, error: KXError): KXGroup;
  /** Waits for the server. */
  blockGroupMessage(groupId: string, error: KXError): KXGroup;
  /** Waits for the server. */
  unblockGroupMessage(groupId: string, error: KXError): KXGroup;
  /** Waits for the server. */
  acceptJoinGroupApplication(groupId: string, user: string, error: KXError): KXGroup;
  /** Waits for the server. */
  declineJoinGroupApplication(groupId: string, user: string, reason: string, error: KXError): KXGroup;
  /** Waits for the server. */
  acceptInvitationFromGroup(groupId: string, inviter: string, error: KXError): KXGroup;
  /** Waits for the server. */
  declineInvitationFromGroup(groupId: string, inviter: string, reason: string, error: KXError): void;
  /** Waits for the server. */
  transferGroupOwner(groupId: string, newOwner: string, error: KXError): KXGroup;
  /** Waits for the server. */
  addGroupAdmin(groupId: string, admin: string, error: KXError): KXGroup;
  /** Waits for the server. */
  removeGroupAdmin(groupId: string, admin: string, error: KXError): KXGroup;
  /** Waits for the server; `muteDuration` goes out as given, in the service's unit. */
  muteGroupMembers(groupId: string, members: string[], muteDuration: number, error: KXError): KXGroup;
  /** Waits for the server. */
  unmuteGroupMembers(groupId: string, members: string[], error: KXError): KXGroup;
  /** Waits for the server. */
  fetchGroupMutes(groupId: string, pageNum: number, pageSize: number, error: KXError): KXMute[];
  /** Waits for the whole upload; the callback hears its progress. */
  uploadGroupSharedFile(groupId: string, filePath: string, callback: KXCallback, error: KXError): KXMucSharedFile;
  /** Waits for the server. */
  fetchGroupSharedFiles(groupId: string, pageNum: number, pageSize: number, error: KXError): KXMucSharedFile[];
  /** Waits for the whole download; the callback hears its progress. */
  downloadGroupSharedFile(groupId: string, savePath: string, fileId: string, callback: KXCallback,
    error: KXError): KXGroup;
  /** Waits for the server. */
  deleteGroupSharedFile(groupId: string, fileId: string, error: KXError): KXGroup;
  /** Waits for the server. */
  fetchGroupAnnouncement(groupId: string, error: KXError): string;
  /** Waits for the server. */
  updateGroupAnnouncement(groupId: string, announcement: string, error: KXError): KXGroup;
  allMyGroupsAsync(): Promise<KXGroup[]>;
  fetchAllMyGroupsAsync(): Promise<KXGroup[]>;
  fetchAllMyGroupsWithPageAsync(pageNum: number, pageSize: number): Promise<KXGroup[]>;
  fetchPublicGroupsWithCursorAsync(cursor: string, pageSize: number): Promise<KXCursorResult<KXGroup>>;
  fetchPublicGroupsWithPageAsync(pageNum: number, pageSize: number): Promise<KXPageResult<KXGroup>>;
  joinPublicGroupAsync(groupId: string): Promise<KXGroup>;
  searchPublicGroupAsync(groupId: string): Promise<KXGroup>;
  blockGroupMessageAsync(groupId: string): Promise<KXGroup>;
  unblockGroupMessageAsync(groupId: string): Promise<KXGroup>;
  leaveGroupAsync(groupId: string): Promise<void>;
  destroyGroupAsync(groupId: string): Promise<void>;
  changeGroupSubjectAsync(groupId: string, subject: string): Promise<KXGroup>;
  changeGroupDescriptionAsync(groupId: string, description: string): Promise<KXGroup>;
  changeGroupExtensionAsync(groupId: string, extension: string): Promise<KXGroup>;
  acceptJoinGroupApplicationAsync(groupId: string, user: string): Promise<KXGroup>;
  acceptInvitationFromGroupAsync(groupId: string, inviter: string): Promise<KXGroup>;
  transferGroupOwnerAsync(groupId: string, newOwner: string): Promise<KXGroup>;
  addGroupAdminAsync(groupId: string, admin: string): Promise<KXGroup>;
  removeGroupAdminAsync(groupId: string, admin: string): Promise<KXGroup>;
  deleteGroupSharedFileAsync(groupId: string, fileId: string): Promise<KXGroup>;
  updateGroupAnnouncementAsync(groupId: string, announcement: string): Promise<KXGroup>;
  applyJoinPublicGroupAsync(groupId: string, nickName: string, message: string): Promise<KXGroup>;
  declineJoinGroupApplicationAsync(groupId: string, user: string, reason: string): Promise<KXGroup>;
  declineInvitationFromGroupAsync(groupId: string, inviter: string, reason: string): Promise<void>;
  removeGroupMembersAsync(groupId: string, members: string[]): Promise<KXGroup>;
  unblockGroupMembersAsync(groupId: string, members: string[]): Promise<KXGroup>;
  unmuteGroupMembersAsync(groupId: string, members: string[]): Promise<KXGroup>;
  addGroupMembersAsync(groupId: string, members: string[], welcomeMessage: string): Promise<KXGroup>;
  muteGroupMembersAsync(groupId: string, members: string[], muteDuration: number): Promise<KXGroup>;
  fetchGroupMembersAsync(groupId: string, cursor: string, pageSize: number): Promise<KXStringCursorResult>;
  fetchGroupBansAsync(groupId: string, pageNum: number, pageSize: number): Promise<string[]>;
  fetchGroupMutesAsync(groupId: string, pageNum: number, pageSize: number): Promise<KXMute[]>;
  fetchGroupSharedFilesAsync(groupId: string, pageNum: number, pageSize: number): Promise<KXMucSharedFile[]>;
  fetchGroupAnnouncementAsync(groupId: string): Promise<string>;
  fetchGroupSpecificationAsync(groupId: string, fetchMembers?: boolean): Promise<KXGroup>;
  /** Throws a TypeError also when the setting object holds no setting. */
  createGroupAsync(subject: string, description: string, welcomeMessage: string, setting: KXMucSetting,
    members: string[]): Promise<KXGroup>;
  blockGroupMembersAsync(groupId: string, members: string[], reason?: string): Promise<KXGroup>;
  /** The callback hears the progress, as in the synchronous form. */
  uploadGroupSharedFileAsync(groupId: string, filePath: string, callback: KXCallback): Promise<KXMucSharedFile>;
  downloadGroupSharedFileAsync(groupId: string, savePath: string, fileId: string,
    callback: KXCallback): Promise<KXGroup>;
}

// ---- Chat rooms

export declare class KXChatroom {
  private __kxBrand;
  /** Made by the chat-room manager. */
  private constructor();
  chatroomId(): string;
  chatroomSubject(): string;
  chatroomDescription(): string;
  owner(): string;
  chatroomSetting(): KXMucSetting;
  chatroomMemberCount(): number;
  chatroomMemberMaxCount(): number;
  chatroomMembers(): string[];
  chatroomBans(): string[];
  /** The admins now in the room. */
  chatroomAdmins(): string[];
  chatroomMutes(): KXMute[];
  chatroomMemberType(): number;
  chatroomAnnouncement(): string;
}

export declare class KXChatroomManagerListener {
  private __kxBrand;
  constructor();
  get onLeaveChatroom(): undefined;
  set onLeaveChatroom(handler: (chatroom: KXChatroom, reason: KXMucLeaveReason) => void);
  get onMemberJoinedChatroom(): undefined;
  set onMemberJoinedChatroom(handler: (chatroom: KXChatroom, member: string) => void);
  get onMemberLeftChatroom(): undefined;
  set onMemberLeftChatroom(handler: (chatroom: KXChatroom, member: string) => void);
  get onAddMutesFromChatroom(): undefined;
  set onAddMutesFromChatroom(handler: (chatroom: KXChatroom, mutes: string[], expire: number) => void);
  get onRemoveMutesFromChatroom(): undefined;
  set onRemoveMutesFromChatroom(handler: (chatroom: KXChatroom, mutes: string[]) => void);
  get onAddAdminFromChatroom(): undefined;
  set onAddAdminFromChatroom(handler: (chatroom: KXChatroom, admin: string) => void);
  get onRemoveAdminFromChatroom(): undefined;
  set onRemoveAdminFromChatroom(handler: (chatroom: KXChatroom, admin: string) => void);
  get onAssignOwnerFromChatroom(): undefined;
  set onAssignOwnerFromChatroom(handler: (chatroom: KXChatroom, newOwner: string, oldOwner: string) => void);
  get onUpdateAnnouncementFromChatroom(): undefined;
  set onUpdateAnnouncementFromChatroom(handler: (chatroom: KXChatroom, announcement: string) => void);
}

/** The chat-room operations; all but the listener methods, `chatroomWithId` and `joinedChatroomById` wait for the server. */
export declare class KXChatroomManager {
  private __kxBrand;
  /** Made by `KXClient.getChatroomManager()`. */
  private constructor();
  addListener(listener: KXChatroomManagerListener): void;
  removeListener(listener: KXChatroomManagerListener): void;
  clearListeners(): void;
  chatroomWithId(chatroomId: string): KXChatroom;
  /** Waits for the server. */
  fetchAllChatrooms(error: KXError): KXChatroom[];
  /** Waits for the server. */
  createChatroom(subject: string, description: string, welcomeMessage: string, setting: KXMucSetting,
    members: string[], error: KXError): KXChatroom;
  /** Waits for the server. */
  destroyChatroom(chatroomId: string, error: KXError): void;
  /** Waits for the server. */
  changeChatroomSubject(chatroomId: string, subject: string, error: KXError): KXChatroom;
  /** Waits for the server. */
  changeChatroomDescription(chatroomId: string, description: string, error: KXError): KXChatroom;
  /** Waits for the server. */
  changeChatroomExtension(chatroomId: string, extension: string, error: KXError): KXChatroom;
  /** Waits for the server; the members only when `fetchMembers` is true. */
  fetchChatroomSpecification(chatroomId: string, error: KXError, fetchMembers?: boolean): KXChatroom;
  /** Waits for the server. */
  fetchChatroomMembers(chatroomId: string, cursor: string, pageSize: number, error: KXError): KXStringCursorResult;
  /** Waits for the server. */
  joinChatroom(chatroomId: string, error: KXError): KXChatroom;
  /** Waits for the server. */
  leaveChatroom(chatroomId: string, error: KXError): void;
  /** Waits for the server. */
  fetchChatroomsWithCursor(cursor: string, pageSize: number, error: KXError): KXCursorResult<KXChatroom>;
  /** Waits for the server. */
  fetchChatroomsWithPage(pageNum: number, pageSize: number, error: KXError): KXPageResult<KXChatroom>;
  joinedChatroomById(chatroomId: string): KXChatroom;
  /** Waits for the server. */
  transferChatroomOwner(chatroomId: string, newOwner: string, error: KXError): KXChatroom;
  /** Waits for the server. */
  addChatroomAdmin(chatroomId: string, admin: string, error: KXError): KXChatroom;
  /** Waits for the server. */
  removeChatroomAdmin(chatroomId: string, admin: string, error: KXError): KXChatroom;
  /** Waits for the server; `muteDuration` goes out as given, in the service's unit. */
  muteChatroomMembers(chatroomId: string, members: string[], muteDuration: number, error: KXError): KXChatroom;
  /** Waits for the server. */
  unmuteChatroomMembers(chatroomId: string, members: string[], error: KXError): KXChatroom;
  /** Waits for the server. */
  fetchChatroomMutes(chatroomId: string, pageNum: number, pageSize: number, error: KXError): KXMute[];
  /** Waits for the server. */
  removeChatroomMembers(chatroomId: string, members: string[], error: KXError): KXChatroom;
  /** Waits for the server. */
  blockChatroomMembers(chatroomId: string, members: string[], error: KXError): KXChatroom;
  /** Waits for the server. */
  unblockChatroomMembers(chatroomId: string, members: string[], error: KXError): KXChatroom;
  /** Waits for the server. */
  fetchChatroomBans(chatroomId: string, pageNum: number, pageSize: number, error: KXError): string[];
  /** Waits for the server. */
  fetchChatroomAnnouncement(chatroomId: string, error: KXError): string;
  /** Waits for the server. */
  updateChatroomAnnouncement(chatroomId: string, announcement: string, error: KXError): KXChatroom;
  fetchAllChatroomsAsync(): Promise<KXChatroom[]>;
  joinChatroomAsync(chatroomId: string): Promise<KXChatroom>;
  destroyChatroomAsync(chatroomId: string): Promise<void>;
  leaveChatroomAsync(chatroomId: string): Promise<void>;
  changeChatroomSubjectAsync(chatroomId: string, subject: string): Promise<KXChatroom>;
  changeChatroomDescriptionAsync(chatroomId: string, description: string): Promise<KXChatroom>;
  changeChatroomExtensionAsync(chatroomId: string, extension: string): Promise<KXChatroom>;
  transferChatroomOwnerAsync(chatroomId: string, newOwner: string): Promise<KXChatroom>;
  addChatroomAdminAsync(chatroomId: string, admin: string): Promise<KXChatroom>;
  removeChatroomAdminAsync(chatroomId: string, admin: string): Promise<KXChatroom>;
  updateChatroomAnnouncementAsync(chatroomId: string, announcement: string): Promise<KXChatroom>;
  unmuteChatroomMembersAsync(chatroomId: string, members: string[]): Promise<KXChatroom>;
  removeChatroomMembersAsync(chatroomId: string, members: string[]): Promise<KXChatroom>;
  blockChatroomMembersAsync(chatroomId: string, members: string[]): Promise<KXChatroom>;
  unblockChatroomMembersAsync(chatroomId: string, members: string[]): Promise<KXChatroom>;
  muteChatroomMembersAsync(chatroomId: string, members: string[], muteDuration: number): Promise<KXChatroom>;
  fetchChatroomMutesAsync(chatroomId: string, pageNum: number, pageSize: number): Promise<KXMute[]>;
  fetchChatroomBansAsync(chatroomId: string, pageNum: number, pageSize: number): Promise<string[]>;
  fetchChatroomAnnouncementAsync(chatroomId: string): Promise<string>;
  fetchChatroomMembersAsync(chatroomId: string, cursor: string, pageSize: number): Promise<KXStringCursorResult>;
  fetchChatroomsWithCursorAsync(cursor: string, pageSize: number): Promise<KXCursorResult<KXChatroom>>;
  fetchChatroomsWithPageAsync(pageNum: number, pageSize: number): Promise<KXPageResult<KXChatroom>>;
  fetchChatroomSpecificationAsync(chatroomId: string, fetchMembers?: boolean): Promise<KXChatroom>;
  /** Throws a TypeError also when the setting object holds no setting. */
  createChatroomAsync(subject: string, description: string, welcomeMessage: string, setting: KXMucSetting,
    members: string[]): Promise<KXChatroom>;
}

// ---- The client

/**
 * One user's connection to a deployment. The engine client ends when the object is collected or
 * the environment ends.
 */
export declare class KXClient {
  private __kxBrand;
  /** Throws an Error unless `configs` is a `KXChatConfigs`. */
  constructor(configs: KXChatConfigs);
  /** Waits for the server (and the server list); the result's code is 0 on success. */
  login(user: string, password: string): KXError;
  /** Waits for the server; the result's code is 0 on success. */
  loginWithToken(user: string, token: string): KXError;
  /** Waits for the connection to end. */
  logout(): void;
  getLoginInfo(): KXLoginInfo;
  changeAppkey(appKey: string): KXError;
  addConnectionListener(listener: KXConnectionListener): void;
  removeConnectionListener(listener: KXConnectionListener): void;
  /** Waits for the server; the result's code is 0 on success. */
  createAccount(user: string, password: string): KXError;
  /** The settings object the client was made with. */
  getChatConfigs(): KXChatConfigs;
  getChatManager(): KXChatManager;
  getContactManager(): KXContactManager;
  getGroupManager(): KXGroupManager;
  getChatroomManager(): KXChatroomManager;
  getCallManager(): KXCallManager;
  addMultiDevicesListener(listener: KXMultiDevicesListener): void;
  removeMultiDevicesListener(listener: KXMultiDevicesListener): void;
  clearAllMultiDevicesListeners(): void;
  /** Waits for the server. */
  getLoggedInDevicesFromServer(user: string, password: string, error: KXError): KXDeviceInfo[];
  /** Waits for the server. */
  kickDevice(user: string, password: string, resource: string, error: KXError): void;
  /** Waits for the server. */
  kickAllDevices(user: string, password: string, error: KXError): void;
  onNetworkChanged(type: KXNetworkType, flag: boolean): void;
  reconnect(): void;
  disconnect(): void;
  /**
   * As a socket's: from its login until its logout the client keeps the process running, unless
   * unref'd; work with a report still to come keeps it regardless. Both answer the client.
   */
  ref(): this;
  unref(): this;
  /** Resolves with nothing when the login succeeded; rejects with the engine's code otherwise. */
  loginAsync(user: string, password: string): Promise<void>;
  loginWithTokenAsync(user: string, token: string): Promise<void>;
  logoutAsync(): Promise<void>;
  createAccountAsync(user: string, password: string): Promise<void>;
  getLoggedInDevicesFromServerAsync(user: string, password: string): Promise<KXDeviceInfo[]>;
  kickDeviceAsync(user: string, password: string, resource: string): Promise<void>;
  kickAllDevicesAsync(user: string, password: string): Promise<void>;
}

/** The engine's log, shared by the process. */
export declare class KXLog {
  private __kxBrand;
  constructor();
  Log(line: string | number): void;
  Debug(line: string | number): void;
  Error(line: string | number): void;
  Warn(line: string | number): void;
  setLogLevel(level: KXLogLevel): void;
  getLogLevel(): KXLogLevel;
  /** Calls the function once at once with "helloworld", then with every log line. */
  addLogCallback(callback: (line: string) => void): void;
  removeLogCallback(callback: (line: string) => void): void;
}

// ---- Calls

export declare class KXCallSession {
  private __kxBrand;
  /** Made by the call manager. */
  private constructor();
  getCallId(): string;
  getLocalName(): string;
  getType(): KXCallType;
  getRemoteName(): string;
  getIsCaller(): boolean;
  getStatus(): number;
  getStatistics(): KXCallSessionStatistics;
  update(type: KXStreamControlType, error: KXError): void;
  switchCamera(): void;
  enableQualityChecker(enable: boolean): void;
  getExt(): string;
}

export declare class KXCallSessionStatistics {
  private __kxBrand;
  /** Made by `KXCallSession.getStatistics()`; objects made with `new` hold nothing. */
  private constructor();
  setConnType(type: string): void;
  getConnType(): string;
  setConnectionRtt(value: number): void;
  getConnectionRtt(): number;
  setLocalVideoRtt(value: number): void;
  getLocalVideoRtt(): number;
  setRemoteVideoWidth(value: number): void;
  getRemoteVideoWidth(): number;
  setRemoteVideoHeight(value: number): void;
  getRemoteVideoHeight(): number;
  setLocalVideoFps(value: number): void;
  getLocalVideoFps(): number;
  setRemoteVideoFps(value: number): void;
  getRemoteVideoFps(): number;
  setLocalVideoPacketsLostRate(value: number): void;
  getLocalVideoPacketsLostRate(): number;
  setLocalAudioPacketsLostRate(value: number): void;
  getLocalAudioPacketsLostRate(): number;
  setRemoteVideoPacketsLostRate(value: number): void;
  getRemoteVideoPacketsLostRate(): number;
  setRemoteAudioPacketsLostRate(value: number): void;
  getRemoteAudioPacketsLostRate(): number;
  setLocalVideoActualBps(value: number): void;
  getLocalVideoActualBps(): number;
  setRemoteAudioBps(value: number): void;
  getRemoteAudioBps(): number;
  setRemoteVideoBps(value: number): void;
  getRemoteVideoBps(): number;
  setRtcReport(report: string): void;
  getRtcReport(): string;
}

export declare class KXCallManager {
  private __kxBrand;
  /** Made by `KXClient.getCallManager()`. */
  private constructor();
  addListener(listener: KXCallManagerListener): void;
  removeListener(listener: KXCallManagerListener): void;
  clearListeners(): void;
  /** The media engine every call made from now on asks. */
  setRtcProxy(proxy: KXCallRtcProxyInterface): void;
  setCallConfigs(configs: KXCallConfigs): void;
  getCallConfigs(): KXCallConfigs;
  /** Returns at once with the new call's session. */
  asyncMakeCall(remoteName: string, type: KXCallType, ext: string, error: KXError): KXCallSession;
  /** Returns at once. */
  asyncAnswerCall(callId: string, error: KXError): void;
  /** Returns at once. */
  asyncEndCall(callId: string, reason: KXCallEndReason): void;
  updateCall(callId: string, type: KXStreamControlType, error: KXError): void;
  forceEndAllCall(): void;
  /** The one conference listener; replaces the former one. */
  setCallConferenceListener(listener: KXCallConferenceListener): void;
  removeCallConferenceListener(): void;
  /** Waits for the server: the ticket. */
  confCreatorGetTicketFromServer(conferenceId: string, password: string, error: KXError): string;
  /** Waits for the server: the ticket. */
  confMemberGetTicketFromServer(conferenceId: string, password: string, error: KXError): string;
  /** Waits for the server. */
  inviteUserToJoinConference(conferenceId: string, userName: string, password: string, ext: string,
    error: KXError): void;
  /** Waits for the media service: its answer's body. */
  requestMediaFromServer(op: KXMediaRestOp, body: string, error: KXError): string;
  confCreatorGetTicketFromServerAsync(conferenceId: string, password: string): Promise<string>;
  confMemberGetTicketFromServerAsync(conferenceId: string, password: string): Promise<string>;
  inviteUserToJoinConferenceAsync(conferenceId: string, userName: string, password: string,
    ext: string): Promise<void>;
  requestMediaFromServerAsync(op: KXMediaRestOp, body: string): Promise<string>;
}

export declare class KXCallManagerListener {
  private __kxBrand;
  constructor();
  get onRecvCallFeatureUnsupported(): undefined;
  set onRecvCallFeatureUnsupported(handler: (session: KXCallSession, error: KXError) => void);
  get onRecvCallIncoming(): undefined;
  set onRecvCallIncoming(handler: (session: KXCallSession) => void);
  get onRecvCallConnected(): undefined;
  set onRecvCallConnected(handler: (session: KXCallSession) => void);
  get onRecvCallAccepted(): undefined;
  set onRecvCallAccepted(handler: (session: KXCallSession) => void);
  get onRecvCallEnded(): undefined;
  set onRecvCallEnded(handler: (session: KXCallSession, reason: KXCallEndReason, error: KXError) => void);
  get onRecvCallNetworkStatusChanged(): undefined;
  set onRecvCallNetworkStatusChanged(handler: (session: KXCallSession, status: KXCallNetworkStatus) => void);
  get onRecvCallStateChanged(): undefined;
  set onRecvCallStateChanged(handler: (session: KXCallSession, type: KXStreamControlType) => void);
}

export declare class KXCallConfigs {
  private __kxBrand;
  /** Made by `KXCallManager.getCallConfigs()`; objects made with `new` hold nothing. */
  private constructor();
  setIsSendPushIfOffline(value: boolean): void;
  getIsSendPushIfOffline(): boolean;
  setVideoResolution(width: number, height: number): void;
  getVideoResolutionWidth(): number;
  getVideoResolutionHeight(): number;
  setVideoKbps(kbps: number): void;
  getVideoKbps(): number;
  /** Seconds. */
  setPingInterval(seconds: number): void;
  getPingInterval(): number;
  setAudioKbps(kbps: number): void;
  getAudioKbps(): number;
  setEnableCustomizeVideoData(value: boolean): void;
  getEnableCustomizeVideoData(): boolean;
  setReportQuality(value: boolean): void;
  getReportQuality(): boolean;
}

export declare class KXCallConferenceListener {
  private __kxBrand;
  constructor();
  get onReceiveInvite(): undefined;
  set onReceiveInvite(handler: (conferenceId: string, password: string, ext: string) => void);
}

/** What the media engine reports back to a call; handed to `createRtc`. */
export declare class KXCallRtcListener {
  private __kxBrand;
  /** Handed to `KXCallRtcProxyInterface.createRtc`. */
  private constructor();
  onReceiveLocalSdp(sdp: string): void;
  onReceiveLocalCandidate(candidate: string): void;
  onReceiveLocalCandidateCompleted(): void;
  onReceiveSetup(text: string): void;
  onReceiveClose(text: string): void;
  onReceiveError(error: KXError): void;
  onReceiveCallStatistics(statistics: KXCallSessionStatistics): void;
  onReceiveNetworkConnected(): void;
  onReceiveNetworkDisconnected(): void;
}

/**
 * The application's media engine: one function per request. `createRtc` and `getRtcReport` are
 * awaited (3 s and 1 s) when an engine thread asks; the others are one-way.
 */
export declare class KXCallRtcProxyInterface {
  private __kxBrand;
  constructor();
  get sendPushMessage(): undefined;
  set sendPushMessage(handler: (from: string, to: string, callType: KXCallType) => void);
  get createRtc(): undefined;
  /** Answers whether the media engine took the call. */
  set createRtc(handler: (listener: KXCallRtcListener, callId: string, remoteName: string, type: KXCallType,
    rtcConfig: string) => boolean);
  get setRtcConfigure(): undefined;
  set setRtcConfigure(handler: (callId: string, type: KXCallType, isCaller: boolean, rtcConfig: string) => void);
  get setRtcRemoteJson(): undefined;
  set setRtcRemoteJson(handler: (callId: string, text: string) => void);
  get createRtcAnswer(): undefined;
  set createRtcAnswer(handler: (callId: string) => void);
  get updateRtc(): undefined;
  set updateRtc(handler: (callId: string, type: KXStreamControlType) => void);
  get endRtc(): undefined;
  set endRtc(handler: (callId: string) => void);
  get getRtcReport(): undefined;
  /** Answers the call's report. */
  set getRtcReport(handler: (callId: string) => string);
  get switchCamera(): undefined;
  set switchCamera(handler: (callId: string) => void);
}
