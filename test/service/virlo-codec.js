'use strict';
// Wire codec of the loopback chat server: framing, payload cipher, zlib and schema records.
// Written apart from the engine's codec, on the schema files alone, so that a fault on one side of
// the wire is not mirrored on the other.

const path = require('path');
const crypto = require('crypto');
const zlib = require('zlib');
const protobuf = require('protobufjs');

const SCHEMA_DIR = path.join(__dirname, '..', '..', 'protocol', 'generated');
const SCHEMA_FILES = [
    'jid.proto',
    'keyvalue.proto',
    'virlo.proto',
    'messagebody.proto',
    'mucbody.proto',
    'rosterbody.proto',
    'conferencebody.proto',
    'statisticsbody.proto',
];

// The deployment's fixed initialisation vector: it never travels with the data.
const DEFAULT_IV = Buffer.from('5831904726159384', 'latin1');
const B64_LINE = 72;

let cachedRoot = null;

function schema() {
    if (!cachedRoot) {
        const root = new protobuf.Root();
        root.resolvePath = (origin, target) => path.join(SCHEMA_DIR, path.basename(target));
        root.loadSync(SCHEMA_FILES, { keepCase: true });
        root.resolveAll();
        cachedRoot = root;
    }
    return cachedRoot;
}

function type(name) {
    return schema().lookupType('kalvexo.pb.' + name);
}

// Meta namespace -> body record carried in the meta's payload.
const BODY_TYPES = {
    STATISTIC: 'StatisticsBody',
    CHAT: 'MessageBody',
    MUC: 'MUCBody',
    ROSTER: 'RosterBody',
    CONFERENCE: 'ConferenceBody',
};

// Frame command -> inner record, one set per direction.
const UPLOAD_TYPES = { SYNC: 'CommSyncUL', UNREAD: 'CommUnreadUL', PROVISION: 'Provision' };
const DOWNLOAD_TYPES = { SYNC: 'CommSyncDL', UNREAD: 'CommUnreadDL', NOTICE: 'CommNotice', PROVISION: 'Provision' };

function enumName(typeName, enumPath, value) {
    if (typeof value === 'string') return value;
    const e = type(typeName).lookupEnum(enumPath);
    return e.valuesById[value] !== undefined ? e.valuesById[value] : value;
}

function enumValue(typeName, enumPath, value) {
    if (typeof value === 'number') return value;
    const e = type(typeName).lookupEnum(enumPath);
    if (e.values[value] === undefined) throw new Error('unknown ' + enumPath + ' ' + value);
    return e.values[value];
}

// ---- framing: a 4-byte big-endian length, then that many record bytes -----------------------

function frame(record) {
    const prefix = Buffer.alloc(4);
    prefix.writeUInt32BE(record.length >>> 0, 0);
    return Buffer.concat([prefix, record]);
}

// Cuts a byte stream into records; a partial frame stays buffered until it is complete. The
// chunks of a long frame are joined once it is whole, not at each chunk.
class FrameReader {
    constructor() {
        this.chunks = [];
        this.buffered = 0;
    }
    push(chunk) {
        if (chunk.length) this.chunks.push(Buffer.from(chunk));
        this.buffered += chunk.length;
        const records = [];
        while (this.buffered >= 4) {
            if (this.chunks[0].length < 4) this.join();
            const needed = 4 + this.chunks[0].readUInt32BE(0);
            if (this.buffered < needed) break;
            if (this.chunks[0].length < needed) this.join();
            const first = this.chunks[0];
            records.push(first.subarray(4, needed));
            if (first.length > needed) this.chunks[0] = first.subarray(needed);
            else this.chunks.shift();
            this.buffered -= needed;
        }
        return records;
    }
    join() {
        this.chunks = [Buffer.concat(this.chunks)];
    }
    pending() {
        return this.buffered;
    }
}

// ---- zlib (stream format, as the one-shot compress/uncompress pair makes it) -----------------

function compress(bytes) {
    return zlib.deflateSync(bytes);
}

function decompress(bytes) {
    try {
        return zlib.inflateSync(bytes);
    } catch (e) {
        return null;
    }
}

// ---- Base64 as the frame crypto adapter writes it ---------------------------------------------

// A "\n" after every 72nd character and one more at the end: a full last line ends in two.
function b64Lines(bytes) {
    const text = Buffer.from(bytes).toString('base64');
    let out = '';
    for (let i = 0; i < text.length; i += B64_LINE) {
        const line = text.slice(i, i + B64_LINE);
        out += line.length === B64_LINE ? line + '\n' : line;
    }
    return out + '\n';
}

// Skips every character outside the alphabet, line breaks and "=" included, like the adapter.
function b64Loose(text) {
    const clean = Buffer.from(text).toString('latin1').replace(/[^A-Za-z0-9+/]/g, '');
    const whole = clean.length - (clean.length % 4);
    let bytes = Buffer.from(clean.slice(0, whole), 'base64');
    const rest = clean.slice(whole);
    // A lone trailing character carries no whole byte; two or three carry one or two.
    if (rest.length >= 2) bytes = Buffer.concat([bytes, Buffer.from(rest + '=='.slice(rest.length - 2), 'base64')]);
    return bytes;
}

// ---- payload cipher: AES-CBC under the session key, fixed IV, PKCS#7, Base64 lines -----------

const CIPHERS = { 1: { name: 'aes-128-cbc', keyLength: 16 }, 2: { name: 'aes-256-cbc', keyLength: 32 } };

class SessionCipher {
    constructor(encryptType, key) {
        const suite = CIPHERS[encryptType];
        if (!suite) throw new Error('no cipher for encrypt type ' + encryptType);
        if (key.length < suite.keyLength) throw new Error('session key too short: ' + key.length);
        this.encryptType = encryptType;
        this.suite = suite;
        this.key = Buffer.from(key.subarray(0, suite.keyLength));
    }
    // Returns the ciphertext as its Base64 text bytes, the way it travels in a payload.
    encrypt(plain) {
        const cipher = crypto.createCipheriv(this.suite.name, this.key, DEFAULT_IV);
        return Buffer.from(b64Lines(Buffer.concat([cipher.update(plain), cipher.final()])), 'latin1');
    }
    // Returns the plaintext, or null when the text does not decrypt under this key.
    decrypt(text) {
        try {
            const decipher = crypto.createDecipheriv(this.suite.name, this.key, DEFAULT_IV);
            const raw = b64Loose(text);
            return Buffer.concat([decipher.update(raw), decipher.final()]);
        } catch (e) {
            return null;
        }
    }
}

// A fresh session key of the type's length with no zero byte, as the client draws one.
function makeSessionKey(encryptType) {
    const suite = CIPHERS[encryptType];
    const key = crypto.randomBytes(suite.keyLength);
    for (let i = 0; i < key.length; i++) if (key[i] === 0) key[i] = 1 + crypto.randomInt(255);
    return key;
}

// ---- RSA wrap of the session key (PKCS#1 v1.5) -----------------------------------------------

function rsaWrap(publicKeyPem, sessionKey) {
    const wrapped = crypto.publicEncrypt(
        { key: publicKeyPem, padding: crypto.constants.RSA_PKCS1_PADDING },
        sessionKey,
    );
    return b64Lines(wrapped);
}

function bigFromBase64url(text) {
    return BigInt('0x' + (Buffer.from(text, 'base64url').toString('hex') || '0'));
}

function modPow(base, exponent, modulus) {
    let result = 1n;
    base %= modulus;
    while (exponent > 0n) {
        if (exponent & 1n) result = (result * base) % modulus;
        base = (base * base) % modulus;
        exponent >>= 1n;
    }
    return result;
}

// The runtime refuses PKCS#1 v1.5 private decryption, so the unwrap is done with the raw key
// numbers (CRT form) and the padding is checked by hand. Returns the key bytes or null.
function rsaUnwrap(privateKeyPem, wrappedText) {
    let jwk;
    try {
        jwk = crypto.createPrivateKey(privateKeyPem).export({ format: 'jwk' });
    } catch (e) {
        return null;
    }
    if (jwk.kty !== 'RSA') return null;
    const n = bigFromBase64url(jwk.n);
    const k = Buffer.from(jwk.n, 'base64url').length;
    const c = b64Loose(wrappedText);
    if (c.length !== k) return null;
    const cn = BigInt('0x' + c.toString('hex'));
    if (cn >= n) return null;
    const p = bigFromBase64url(jwk.p);
    const q = bigFromBase64url(jwk.q);
    const m1 = modPow(cn, bigFromBase64url(jwk.dp), p);
    const m2 = modPow(cn, bigFromBase64url(jwk.dq), q);
    const h = (bigFromBase64url(jwk.qi) * (((m1 - m2) % p) + p)) % p;
    const m = m2 + h * q;
    const em = Buffer.from(m.toString(16).padStart(k * 2, '0'), 'hex');
    // EM = 0x00 0x02 PS(at least 8 non-zero bytes) 0x00 M
    if (em[0] !== 0 || em[1] !== 2) return null;
    const separator = em.indexOf(0, 2);
    if (separator < 10) return null;
    return em.subarray(separator + 1);
}

function publicKeyOf(privateKeyPem) {
    return crypto.createPublicKey(privateKeyPem).export({ type: 'spki', format: 'pem' });
}

// ---- records <-> JSON: bytes fields travel as hex, 64-bit numbers as decimal text ------------

// Read in one pass without a regular expression: a pattern over a payload of megabytes overflows
// the stack. Buffer.from stops at the first pair that is not hex, so a short result means a bad text.
function hexToBytes(value) {
    if (typeof value === 'string' && value.length % 2 === 0) {
        const bytes = Buffer.from(value, 'hex');
        if (bytes.length * 2 === value.length) return bytes;
    }
    const text = String(value);
    throw new Error('bytes must be hex: ' + (text.length > 64 ? text.slice(0, 64) + '...' : text));
}

// Converts the hex texts of bytes fields, recursively, before protobufjs reads the object.
function prepare(t, object) {
    if (object === null || typeof object !== 'object') return object;
    const out = {};
    for (const [key, value] of Object.entries(object)) {
        const field = t.fields[key];
        if (!field) throw new Error('no field ' + key + ' in ' + t.name);
        field.resolve();
        const one = (v) => {
            if (field.type === 'bytes') return typeof v === 'string' ? hexToBytes(v) : v;
            if (field.resolvedType instanceof protobuf.Type) return prepare(field.resolvedType, v);
            if (field.resolvedType instanceof protobuf.Enum && typeof v === 'string' && field.resolvedType.values[v] === undefined) {
                throw new Error('no value ' + v + ' in ' + field.resolvedType.name);
            }
            return v;
        };
        out[key] = field.repeated && Array.isArray(value) ? value.map(one) : one(value);
    }
    return out;
}

function hexify(value) {
    if (value instanceof Uint8Array) return Buffer.from(value).toString('hex');
    if (Array.isArray(value)) return value.map(hexify);
    if (value && typeof value === 'object') {
        const out = {};
        for (const [k, v] of Object.entries(value)) out[k] = hexify(v);
        return out;
    }
    return value;
}

function encodeRecord(typeName, object) {
    const t = type(typeName);
    return Buffer.from(t.encode(t.fromObject(prepare(t, object || {}))).finish());
}

// Throws when the bytes are no record of the type.
function decodeRecord(typeName, bytes) {
    const t = type(typeName);
    const message = t.decode(bytes);
    return hexify(t.toObject(message, { longs: String, enums: String }));
}

// Meta JSON for the control interface: "body" (an object of the namespace's body record) is
// encoded into "payload"; a given "payload" (hex) is taken as it stands.
function encodeMetaObject(meta) {
    const out = Object.assign({}, meta);
    if (out.body !== undefined) {
        const ns = enumName('Meta', 'NameSpace', out.ns);
        const bodyType = BODY_TYPES[ns];
        if (!bodyType) throw new Error('meta body needs a known namespace, got ' + out.ns);
        out.payload = encodeRecord(bodyType, out.body).toString('hex');
        delete out.body;
    }
    return out;
}

// Adds "body", the decoded payload, to a recorded meta (or "bodyError" when it does not decode).
function describeMeta(meta) {
    const bodyType = BODY_TYPES[meta.ns];
    if (bodyType && meta.payload !== undefined) {
        try {
            meta.body = decodeRecord(bodyType, Buffer.from(meta.payload, 'hex'));
        } catch (e) {
            meta.bodyError = String(e.message || e);
        }
    }
    return meta;
}

// Bare text form of an address: app key, "_", name, "@", domain, each separator only when due.
function bareJid(jid) {
    if (!jid) return '';
    let text = jid.app_key || '';
    if (text && jid.name) text += '_';
    text += jid.name || '';
    if (jid.domain) text += '@' + jid.domain;
    return text;
}

// ---- whole frames ---------------------------------------------------------------------------

// Builds one frame from the frame fields and an inner payload: encrypts when a cipher is given,
// then compresses when compression is above 0; field 4 is on the wire only for a compressed payload.
function writeFrame(fields, payload, options) {
    const opts = options || {};
    let body = Buffer.from(payload || Buffer.alloc(0));
    const record = Object.assign({ version: 'VIRLO_V1' }, fields);
    if (opts.cipher) {
        body = opts.cipher.encrypt(body);
        if (record.encrypt_type === undefined) record.encrypt_type = [opts.cipher.encryptType];
    }
    delete record.compress_algorimth;
    if (opts.compress > 0) {
        body = compress(body);
        record.compress_algorimth = opts.compress;
    }
    record.payload = body;
    return frame(encodeRecord('Virlo', record));
}

// Reads one record: { frame (fields as JSON, payload as hex), plain (Buffer or null), error }.
// `cipherFor(frame)` gives the cipher to undo, or null for an unencrypted payload. A record that
// does not parse, or has no valid command, comes back with `error` and no payload.
function readFrame(recordBytes, cipherFor) {
    let fields;
    try {
        fields = decodeRecord('Virlo', recordBytes);
    } catch (e) {
        return { frame: null, plain: null, error: 'record: ' + (e.message || e) };
    }
    if (fields.command === undefined || typeof fields.command === 'number') {
        return { frame: fields, plain: null, error: 'record: no valid command' };
    }
    let payload = Buffer.from(fields.payload || '', 'hex');
    const compressed = Number(fields.compress_algorimth || 0) > 0;
    if (compressed) {
        payload = decompress(payload);
        if (!payload) return { frame: fields, plain: null, compressed, error: 'zlib: payload does not inflate' };
    }
    // `false` from cipherFor: the frame says it is encrypted but no session key is known.
    const cipher = cipherFor ? cipherFor(fields) : null;
    if (cipher === false) return { frame: fields, plain: null, compressed, encrypted: true, error: 'cipher: no session key' };
    // Every payload of an encrypted frame is a ciphertext, an empty one too (one padding block):
    // an empty text under an encrypted label is refused as a peer would refuse it.
    if (cipher) {
        const plain = cipher.decrypt(payload);
        if (!plain) return { frame: fields, plain: null, compressed, encrypted: true, error: 'cipher: payload does not decrypt' };
        payload = plain;
    }
    return { frame: fields, plain: payload, compressed, encrypted: !!cipher, error: null };
}

module.exports = {
    DEFAULT_IV,
    BODY_TYPES,
    UPLOAD_TYPES,
    DOWNLOAD_TYPES,
    schema,
    type,
    enumName,
    enumValue,
    frame,
    FrameReader,
    compress,
    decompress,
    b64Lines,
    b64Loose,
    SessionCipher,
    makeSessionKey,
    rsaWrap,
    rsaUnwrap,
    publicKeyOf,
    encodeRecord,
    decodeRecord,
    encodeMetaObject,
    describeMeta,
    bareJid,
    writeFrame,
    readFrame,
};
