'use strict';
// A media engine for the call tests, behind a "KXCallRtcProxyInterface". It records every request
// with its arguments (and into a shared log, when given one, beside the call events), keeps the
// "KXCallRtcListener" of each call and reports through it from timers as a real engine would:
// after setRtcConfigure on the caller, or the caller's description on the callee, its own
// description after `candidates` candidates; the set-up once it has the peer's description (the
// callee right after its own); after createRtcAnswer, the answer. getRtcReport answers
// "report-<name>-<callId>".
//
// Switches (fields, changeable between calls):
//   create: 'true' (default) | 'false' (answers false) | 'late' (answers true after the proxy's
//           3 s wait has passed, holding the thread) | 'inside' (reports its candidates and
//           description synchronously from inside createRtc) | 'throw' | 'none' (no createRtc function assigned: set at
//           construction with { noCreateRtc: true })
//   returns: a value createRtc returns instead of true, or a function of its arguments giving it
//   reportValue: a function of getRtcReport's arguments giving what it returns instead of its text
//   autoReport: false stops the timed reports
//   candidates: how many local candidates it reports (2)
// With { noGetRtcReport: true } no getRtcReport function is assigned.
const kalvexo = require('../../..');

const LATE_MS = 3200;

function holdThread(ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) { /* the application's engine is busy */ }
}

class FakeMediaEngine {
  constructor(name, options = {}) {
    this.name = name;
    this.log = options.log || [];
    this.requests = [];
    this.listeners = new Map();
    this.isCaller = new Map();
    this.create = 'true';
    this.returns = undefined;
    this.reportValue = undefined;
    this.autoReport = true;
    this.candidates = 2;
    this.proxy = new kalvexo.KXCallRtcProxyInterface();
    const self = this;
    const record = (op, args, receiver) => {
      const entry = { op, args: [...args], receiver };
      self.requests.push(entry);
      self.log.push(`${self.name} ${op}`);
      return entry;
    };
    this.proxy.sendPushMessage = function (...args) { record('sendPushMessage', args, this); };
    if (!options.noCreateRtc) {
      this.proxy.createRtc = function (...args) {
        record('createRtc', args, this);
        const [listener, callId] = args;
        if (self.create === 'false') return false;
        if (self.create === 'throw') throw new Error('createRtc failed');
        self.listeners.set(callId, listener);
        if (self.create === 'late') holdThread(LATE_MS);
        if (self.create === 'inside') self.reportLocal(callId, true);
        if (typeof self.returns === 'function') return self.returns(...args);
        return self.returns === undefined ? true : self.returns;
      };
    }
    this.proxy.setRtcConfigure = function (...args) {
      record('setRtcConfigure', args, this);
      const [callId, , isCaller] = args;
      self.isCaller.set(callId, isCaller);
      if (isCaller && self.create !== 'inside') self.later(() => self.reportLocal(callId, true));
    };
    this.proxy.setRtcRemoteJson = function (...args) {
      record('setRtcRemoteJson', args, this);
      const [callId, text] = args;
      if (!text.startsWith('sdp-')) return;
      const isCaller = self.isCaller.get(callId);
      if (!isCaller) self.later(() => self.reportLocal(callId, false));
      if (!isCaller || !text.includes('-answer')) self.later(() => self.report(callId, (l) => l.onReceiveSetup('setup')));
    };
    this.proxy.createRtcAnswer = function (...args) {
      record('createRtcAnswer', args, this);
      const [callId] = args;
      self.later(() => self.report(callId, (l) => l.onReceiveLocalSdp(self.sdpText(callId) + '-answer')));
    };
    this.proxy.updateRtc = function (...args) { record('updateRtc', args, this); };
    this.proxy.endRtc = function (...args) {
      record('endRtc', args, this);
      self.listeners.delete(args[0]);
    };
    if (!options.noGetRtcReport) {
      this.proxy.getRtcReport = function (...args) {
        record('getRtcReport', args, this);
        return self.reportValue ? self.reportValue(...args) : self.reportText(args[0]);
      };
    }
    this.proxy.switchCamera = function (...args) { record('switchCamera', args, this); };
  }

  sdpText(callId) { return `sdp-${this.name}-${callId}`; }
  reportText(callId) { return `report-${this.name}-${callId}`; }

  later(task) {
    if (this.autoReport) setTimeout(task, 5);
  }

  report(callId, how) {
    const listener = this.listeners.get(callId);
    if (listener) how(listener);
  }

  reportLocal(callId, offer) {
    for (let i = 0; i < this.candidates; ++i) {
      this.report(callId, (l) => l.onReceiveLocalCandidate(`cand-${this.name}-${i}`));
    }
    this.report(callId, (l) => l.onReceiveLocalSdp(this.sdpText(callId) + (offer ? '-offer' : '-local')));
  }

  // On request.
  reportStatistics(callId, statistics) { this.report(callId, (l) => l.onReceiveCallStatistics(statistics)); }
  reportNetwork(callId, connected) {
    this.report(callId, (l) => (connected ? l.onReceiveNetworkConnected() : l.onReceiveNetworkDisconnected()));
  }

  calls(op) { return this.requests.filter((entry) => entry.op === op); }
  ops() { return this.requests.map((entry) => entry.op); }
}

module.exports = { FakeMediaEngine, LATE_MS };
