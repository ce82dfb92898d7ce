'use strict';
// The call value objects: "KXCallConfigs" and "KXCallSessionStatistics" (setter arguments →
// getters, the 32-bit conversions), a detached "KXCallSession", and the conference listener's
// property.
const { describe, it } = require('node:test');
const assert = require('node:assert');
const kalvexo = require('../..');

const { KXCallConfigs, KXCallSessionStatistics, KXCallSession, KXCallConferenceListener, KXError } = kalvexo;

const START = {
  getIsSendPushIfOffline: false,
  getVideoResolutionWidth: -1,
  getVideoResolutionHeight: -1,
  getVideoKbps: 0,
  getPingInterval: 30,
  getAudioKbps: 32,
  getEnableCustomizeVideoData: false,
  getReportQuality: false,
};

const methods = (cls) => Object.getOwnPropertyNames(cls.prototype).filter((name) => name !== 'constructor');

function configsState(configs) {
  const state = {};
  for (const getter of Object.keys(START)) state[getter] = configs[getter]('ignored', 1);
  return state;
}

describe('KXCallConfigs', () => {
  it('starts with the engine defaults and defines its fifteen methods in order', () => {
    assert.deepStrictEqual(configsState(new KXCallConfigs('ignored', 7)), START);
    assert.deepStrictEqual(methods(KXCallConfigs), [
      'setIsSendPushIfOffline', 'getIsSendPushIfOffline', 'setVideoResolution', 'getVideoResolutionWidth',
      'getVideoResolutionHeight', 'setVideoKbps', 'getVideoKbps', 'setPingInterval', 'getPingInterval',
      'setAudioKbps', 'getAudioKbps', 'setEnableCustomizeVideoData', 'getEnableCustomizeVideoData',
      'setReportQuality', 'getReportQuality',
    ]);
  });

  // [setter, arguments, the getters that change → their values]; every other getter keeps its start value.
  const cases = [
    ['setPingInterval', [5], { getPingInterval: 10 }],
    ['setPingInterval', [0], { getPingInterval: 10 }],
    ['setPingInterval', [-3], { getPingInterval: 10 }],
    ['setPingInterval', [10], { getPingInterval: 10 }],
    ['setPingInterval', [45.9], { getPingInterval: 45 }],
    ['setPingInterval', [2 ** 32 + 60], { getPingInterval: 60 }],
    ['setVideoResolution', [1280, 720, 99], { getVideoResolutionWidth: 1280, getVideoResolutionHeight: 720 }],
    ['setVideoResolution', [-1.9, 2 ** 31], { getVideoResolutionWidth: -1, getVideoResolutionHeight: -(2 ** 31) }],
    ['setVideoResolution', [640], {}],
    ['setVideoResolution', [640, '480'], {}],
    ['setVideoKbps', [2 ** 32 + 10], { getVideoKbps: 10 }],
    ['setVideoKbps', [2 ** 31], { getVideoKbps: -(2 ** 31) }],
    ['setVideoKbps', [Infinity], { getVideoKbps: 0 }],
    ['setVideoKbps', [10n], {}],
    ['setAudioKbps', [NaN], { getAudioKbps: 0 }],
    ['setAudioKbps', [64.5, 'extra'], { getAudioKbps: 64 }],
    ['setAudioKbps', ['64'], {}],
    ['setIsSendPushIfOffline', [true], { getIsSendPushIfOffline: true }],
    ['setIsSendPushIfOffline', [1], {}],
    ['setEnableCustomizeVideoData', [true], { getEnableCustomizeVideoData: true }],
    ['setEnableCustomizeVideoData', ['true'], {}],
    ['setReportQuality', [true], { getReportQuality: true }],
    ['setReportQuality', ['true'], {}],
    ['setReportQuality', [], {}],
    ['setPingInterval', [], {}],
  ];
  for (const [setter, args, changed] of cases) {
    it(`${setter}(${args.map(String).join(', ')})`, () => {
      const configs = new KXCallConfigs();
      assert.strictEqual(configs[setter](...args), undefined);
      assert.deepStrictEqual(configsState(configs), { ...START, ...changed });
    });
  }

  it('a switch set to true goes back with false', () => {
    const configs = new KXCallConfigs();
    configs.setReportQuality(true);
    configs.setReportQuality(false);
    configs.setReportQuality(1);
    assert.strictEqual(configs.getReportQuality(), false);
  });
});

const NUMBERS = [
  'ConnectionRtt', 'LocalVideoRtt', 'RemoteVideoWidth', 'RemoteVideoHeight', 'LocalVideoFps', 'RemoteVideoFps',
  'LocalVideoPacketsLostRate', 'LocalAudioPacketsLostRate', 'RemoteVideoPacketsLostRate',
  'RemoteAudioPacketsLostRate', 'LocalVideoActualBps', 'RemoteAudioBps', 'RemoteVideoBps',
];
const TEXTS = ['ConnType', 'RtcReport'];

function statsState(stats) {
  const state = {};
  for (const name of [...TEXTS, ...NUMBERS]) state[name] = stats['get' + name]('ignored');
  return state;
}
const STATS_START = Object.fromEntries([...TEXTS.map((n) => [n, '']), ...NUMBERS.map((n) => [n, 0])]);

describe('KXCallSessionStatistics', () => {
  it('starts with empty texts and every number 0, and defines its thirty methods in order', () => {
    assert.deepStrictEqual(statsState(new KXCallSessionStatistics('ignored')), STATS_START);
    const order = ['ConnType', ...NUMBERS, 'RtcReport'].flatMap((n) => ['set' + n, 'get' + n]);
    assert.deepStrictEqual(methods(KXCallSessionStatistics), order);
  });

  it('each field keeps its own value', () => {
    const stats = new KXCallSessionStatistics();
    const expected = {};
    NUMBERS.forEach((name, i) => {
      stats['set' + name](100 + i);
      expected[name] = 100 + i;
    });
    stats.setConnType('relay');
    stats.setRtcReport('{"report":1}');
    assert.deepStrictEqual(statsState(stats), { ...expected, ConnType: 'relay', RtcReport: '{"report":1}' });
  });

  // [setter, arguments, changed fields].
  const cases = [
    ['setRemoteVideoWidth', [1280.7], { RemoteVideoWidth: 1280 }],
    ['setLocalVideoFps', [-0.5], { LocalVideoFps: 0 }],
    ['setRemoteVideoBps', [2 ** 32 + 10], { RemoteVideoBps: 10 }],
    ['setLocalVideoActualBps', [2 ** 31], { LocalVideoActualBps: -(2 ** 31) }],
    ['setConnectionRtt', [NaN], { ConnectionRtt: 0 }],
    ['setConnectionRtt', [-Infinity], { ConnectionRtt: 0 }],
    ['setConnectionRtt', [120, 'extra'], { ConnectionRtt: 120 }],
    ['setConnectionRtt', ['120'], {}],
    ['setConnectionRtt', [], {}],
    ['setConnType', [4], {}],
    ['setConnType', ['ünïcode 通话 😀'], { ConnType: 'ünïcode 通话 😀' }],
    ['setRtcReport', ['a\u0000b — ✓'], { RtcReport: 'a\u0000b — ✓' }],
    ['setRtcReport', [{}], {}],
  ];
  for (const [setter, args, changed] of cases) {
    it(`${setter}(${args.map((a) => JSON.stringify(a) ?? String(a)).join(', ')})`, () => {
      const stats = new KXCallSessionStatistics();
      stats.setConnectionRtt(7);
      assert.strictEqual(stats[setter](...args), undefined);
      assert.deepStrictEqual(statsState(stats), { ...STATS_START, ConnectionRtt: 7, ...changed });
    });
  }
});

describe('KXCallSession made in JavaScript', () => {
  it('is never attached: getters answer undefined, steering changes nothing', () => {
    const session = new KXCallSession('ignored');
    for (const getter of ['getCallId', 'getLocalName', 'getType', 'getRemoteName', 'getIsCaller', 'getStatus',
      'getStatistics', 'getExt']) {
      assert.strictEqual(session[getter](), undefined, getter);
    }
    const error = new KXError();
    error.setErrorCode(7, 'kept');
    assert.strictEqual(session.update(2, error), undefined);
    assert.strictEqual(session.switchCamera(), undefined);
    assert.strictEqual(session.enableQualityChecker(true), undefined);
    assert.deepStrictEqual([error.errorCode, error.description], [7, 'kept']);
  });
});

describe('KXCallConferenceListener', () => {
  it('has a write-only onReceiveInvite that keeps the last function', () => {
    const listener = new KXCallConferenceListener('ignored');
    assert.strictEqual(listener.onReceiveInvite, undefined);
    listener.onReceiveInvite = () => 1;
    assert.strictEqual(listener.onReceiveInvite, undefined);
    for (const value of [null, undefined, 1, 'text', {}]) {
      assert.doesNotThrow(() => { listener.onReceiveInvite = value; });
    }
    const descriptor = Object.getOwnPropertyDescriptor(KXCallConferenceListener.prototype, 'onReceiveInvite');
    assert.strictEqual(typeof descriptor.set, 'function');
  });
});
