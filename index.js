'use strict';
// Loads the native add-on built by `npm run setup` (CMake puts it at build/kalvexo.node).
const path = require('path');

const candidates = [
  process.env.KALVEXO_ADDON,
  path.join(__dirname, 'build', 'kalvexo.node'),
].filter(Boolean);

let addon;
let lastError;
for (const file of candidates) {
  try {
    addon = require(file);
    lastError = undefined;
    break;
  } catch (err) {
    lastError = err;
  }
}
if (lastError) throw lastError;

// One assignment per export, so that Node's analysis of a CommonJS module finds the names an
// ES module imports (`import { KXClient } from 'kalvexo'`); require() and the default import get
// this same object.
exports.hello = addon.hello;
exports.createKXClient = addon.createKXClient;
exports.createSendMessage = addon.createSendMessage;
exports.createReceiveMessage = addon.createReceiveMessage;
exports.KXMessageBody = addon.KXMessageBody;
exports.KXTextMessageBody = addon.KXTextMessageBody;
exports.KXLocationMessageBody = addon.KXLocationMessageBody;
exports.KXFileMessageBody = addon.KXFileMessageBody;
exports.KXImageSize = addon.KXImageSize;
exports.KXImageMessageBody = addon.KXImageMessageBody;
exports.KXVoiceMessageBody = addon.KXVoiceMessageBody;
exports.KXVideoSize = addon.KXVideoSize;
exports.KXVideoMessageBody = addon.KXVideoMessageBody;
exports.KXCmdMessageBody = addon.KXCmdMessageBody;
exports.KXMessage = addon.KXMessage;
exports.KXCallbackObserverHandle = addon.KXCallbackObserverHandle;
exports.KXCallback = addon.KXCallback;
exports.KXChatPrivateConfigs = addon.KXChatPrivateConfigs;
exports.KXChatConfigs = addon.KXChatConfigs;
exports.KXError = addon.KXError;
exports.KXConnectionListener = addon.KXConnectionListener;
exports.KXLoginInfo = addon.KXLoginInfo;
exports.KXMultiDevicesListener = addon.KXMultiDevicesListener;
exports.KXDeviceInfo = addon.KXDeviceInfo;
exports.KXConversation = addon.KXConversation;
exports.KXContactListener = addon.KXContactListener;
exports.KXContactManager = addon.KXContactManager;
exports.KXChatManagerListener = addon.KXChatManagerListener;
exports.KXChatManager = addon.KXChatManager;
exports.KXStringCursorResult = addon.KXStringCursorResult;
exports.KXCursorResult = addon.KXCursorResult;
exports.KXPageResult = addon.KXPageResult;
exports.KXMucSetting = addon.KXMucSetting;
exports.KXMucSharedFile = addon.KXMucSharedFile;
exports.KXGroup = addon.KXGroup;
exports.KXGroupManagerListener = addon.KXGroupManagerListener;
exports.KXGroupManager = addon.KXGroupManager;
exports.KXChatroom = addon.KXChatroom;
exports.KXChatroomManagerListener = addon.KXChatroomManagerListener;
exports.KXChatroomManager = addon.KXChatroomManager;
exports.KXClient = addon.KXClient;
exports.KXLog = addon.KXLog;
exports.KXCallSession = addon.KXCallSession;
exports.KXCallSessionStatistics = addon.KXCallSessionStatistics;
exports.KXCallManager = addon.KXCallManager;
exports.KXCallManagerListener = addon.KXCallManagerListener;
exports.KXCallConfigs = addon.KXCallConfigs;
exports.KXCallConferenceListener = addon.KXCallConferenceListener;
exports.KXCallRtcListener = addon.KXCallRtcListener;
exports.KXCallRtcProxyInterface = addon.KXCallRtcProxyInterface;
