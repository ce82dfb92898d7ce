'use strict';
// Loopback chat server for the engine's tests: speaks Virlo over TCP with its own codec
// (virlo-codec.js, on the schema files alone), serves the server list over TCP, and is scripted
// and inspected over a small JSON-over-HTTP control interface.
//
// Start as a process: node chat-server.js [--private-key FILE]
//   Listens on free loopback ports and prints one line, then serves until its standard input
//   closes (the launcher holds a pipe) or it gets SIGTERM:
//     {"virlo":P1,"virlo2":P2,"dnsTcp":P3,"control":P4}
//   virlo and virlo2 are two Virlo listeners with shared state (virlo2 is the redirect target),
//   dnsTcp the server-list endpoint, control the HTTP control port. All on 127.0.0.1.
// As a module: const { ChatServer } = require('./chat-server');
//   const server = new ChatServer({ privateKeyPem }); const ports = await server.start(); ...
//   await server.stop();
//
// Wire behaviour
//   Frames: 4-byte big-endian length, one Virlo record. Client frames are undone as they say:
//   inflate when compress_algorimth > 0, then decrypt when encrypt_type[0] > 0. A login frame
//   with encrypt type > 0 carries the session key in encrypt_key (Base64 of its RSA PKCS#1 v1.5
//   wrap under the server's key); the server unwraps it with the private key and from then on
//   encrypts every frame it sends on that connection (AES-CBC, IV "5831904726159384", Base64 in
//   72-column lines), login replies excepted, which always go plain and uncompressed. A login of
//   encrypt type 0 drops the session key. After an accepted login the server compresses its
//   frames with the compression it answered.
//   Without a script the server answers: a login with OK, the login's resource (or "res<conn>")
//   and no compression (a login whose payload does not decrypt gets DECRYPT_FAILURE (18) with
//   the public key); an unread request or ping with the stored queues that hold metas (none:
//   the empty reply, the pong); an uploaded meta with status OK, its meta_id, a fresh server_id;
//   a queue pull with the next page of that queue (see /queue); a roaming pull with a page of
//   the roaming store, with meta_id and is_roam. With routing on (/route), uploaded CHAT metas
//   also travel to their receivers (see Routing below) and into the roaming stores of the users
//   they concern.
//
// Routing (POST /__control/route; off by default and after reset)
//   A user is the login address of a logged-in connection, the login frame's guid {app_key, name,
//   domain}; users are told apart by the lower-cased name alone, as a Meta's "to" may carry
//   nothing else. An uploaded CHAT meta is answered as without routing (an /ack script, when one
//   matches, chooses the answer); when that answer accepts it (no status, or code 0) a copy is
//   routed: Meta id = the answer's server_id, "from" = the sender's login address with the
//   connection's resource, whatever the client wrote, "timestamp" = the answer's timestamp (the
//   server time), "to", "payload" and "routetype" as uploaded. Its receivers: the members of the
//   group named by "to" (/group) when the body is GROUPCHAT or CHATROOM, or when "to" names a
//   registered group and the body is no READ_ACK or DELIVER_ACK (a recall to a group), the sender
//   excepted; otherwise the user named by "to". Acknowledgements and recalls travel alike. The
//   copy goes to every open logged-in connection of the receivers and of the sender, the
//   uploading one excepted: into the store of its device (user and resource, kept across the
//   device's connections; one copy for two connections of a device), and a NOTICE of its own
//   queue (its login address) to each. A pull of that queue serves what waits in the user's
//   offline store and in the device's store together, oldest first in the order they were routed
//   ("pageSize" metas a page, next_key while more wait, is_last on the last) and takes what it
//   serves out. A receiver without an open connection gets
//   the copy in its user's offline store, served to whichever of its devices pulls first; the
//   unread reply lists the queue, with the count, while anything waits for the asking device.
//   ROUTE_ONLINE_ONLY metas never go to the offline store and leave a device's store when its last
//   connection closes. A refused upload is not routed; an upload of a meta id that the same
//   device (user, resource) already had routed gets the same server id and time and is not routed
//   again; one from a connection whose login named no user is answered but not routed. Each
//   routing decision is recorded as a "route" entry. Pulls of other queues, and of the own queue
//   when nothing routed waits, are served by /queue as before.
//   Every routed meta but acknowledgements and ROUTE_ONLINE_ONLY ones is also kept, newest first,
//   as the roaming store of each user it concerns (sender and receivers) under the conversation
//   that user sees: the peer's name one-to-one, the group's id for a group. A roaming pull of that
//   conversation by that user serves it ("pageSize" of /route a page, keys as for /queue, kept
//   after the last page); a user without routed metas there gets the /queue roaming store.
//
// Control interface, on the control port. Bodies and answers are JSON. Records are written as
// protobufjs JSON of the schema: field names as in the .proto files, enums by name or number,
// 64-bit numbers as decimal text or numbers, bytes fields as hex, addresses as objects
// {"app_key","name","domain","client_resource"}. A meta may give "body" (an object of its
// namespace's body record: CHAT MessageBody, MUC MUCBody, ROSTER RosterBody, CONFERENCE
// ConferenceBody, STATISTIC StatisticsBody) instead of "payload". "conn" picks a connection by
// id; without it the newest open connection is used (409 when there is none).
// Scripts (/provision, /unread, /ack, /dns, /pull) queue up and answer {"queued":N}; an exchange takes
// the first matching one; "times" (default 1) is how many exchanges it serves, -1 for all of them.
// Other errors: 400 for a bad request or record, 404 for an unknown route or connection.
//   POST /__control/reset       forgets scripts, stores, held acks and records, switches routing
//                               off, forgets groups and routed stores and closes every
//                               connection; the key stays. {"keepConnections":true} keeps them
//                               (with their login addresses: calls still reach and stamp them).
//   POST /__control/key         {"privateKey":PEM} sets the server's RSA key; answers
//                               {"publicKey":PEM} (SubjectPublicKeyInfo), the text to hand out.
//   POST /__control/provision   one login answer: "listener" ("virlo"|"virlo2": only logins there),
//                               "status" (error code, default 0, or 5 with "redirect"), "reason",
//                               "noStatus" (answer without status), "resource", "compress" (0|1),
//                               "redirect" ([{"host","port"}] or "virlo2"), "encryptKey" (text;
//                               statuses 17 and 18 default to the public key), "record" (fields
//                               laid over the answer), "delayMs", "hold" (until /release),
//                               "silent" (no answer), "close" (close the socket after
//                               answering, or instead when silent).
//   POST /__control/unread      one answer to an unread request or ping: "withhold" (no answer),
//                               "queues" ([{"queue":JID,"n":N}], default the stored queues),
//                               "status", "reason", "redirect", "record", "delayMs", "listener".
//   POST /__control/ack         one answer to an uploaded meta: "ns" (only metas of that
//                               namespace), "action" ("answer" default, "delay" with "delayMs",
//                               "drop", "duplicate" with "copies" (default 2), "hold" until
//                               /release), "status", "reason", "serverId", "record", "listener",
//                               "then" ([{"command","record","frame","compress","encrypt"}] as
//                               for /push: frames sent on that connection right after the
//                               answer, or at once when it is dropped; a confirming event that
//                               must reach the client while its call waits).
//   POST /__control/release     sends every held ack and login answer, oldest first. Answers
//                               {"released":N}.
//   POST /__control/roam        one answer to the next roaming pull: "action" ("answer" default,
//                               "drop": none, "delay" with "delayMs"), "status" and "reason" (a
//                               refusal: status only, no metas), "times" (pulls it serves, 1).
//                               Answers {"queued":N}.
//   POST /__control/pull        one answer to a queue pull instead of its stored page: "queue"
//                               (a name: only pulls of that queue), "record" (the CommSyncDL
//                               sent; its "queue" defaults to the pulled one), "times" (as
//                               above, -1 for every pull), "freshKeys" (each answer names a
//                               next_key not named before: the record's plus the answers so
//                               far). Answers {"queued":N}.
//   POST /__control/queue       stores metas for pulls: {"queue":JID,"metas":[meta..],
//                               "pageSize":N (default all), "keyBase":K (default 0), "keep":bool,
//                               "roam":bool (the roaming store), "replace":bool}. A pull from key 0
//                               starts at the first meta, from key K at meta K - keyBase; a page
//                               with more behind it carries next_key = keyBase + its end, the last
//                               one is_last. After the last page the queue is emptied unless
//                               "keep" (the roaming store always keeps). Answers {"stored":N}.
//   POST /__control/push        sends one well-formed frame: {"command":"SYNC"|"UNREAD"|"NOTICE"|
//                               "PROVISION","record":{..},"frame":{extra Virlo fields},
//                               "compress":0|1,"encrypt":bool,"conn"}. Defaults: the connection's
//                               compression and cipher (none for PROVISION); "encrypt":true
//                               on a connection without session key: 409. Answers {"sent":bytes}.
//   POST /__control/notice      {"queue":JID,"conn"} sends a NOTICE. Answers {"sent":bytes}.
//   POST /__control/malformed   {"kind","conn",...} sends a broken frame: "oversized" (a prefix of
//                               "length" (default 2147483647) and the bytes "hex"), "zeroLength"
//                               (prefix 0), "noCommand" (a record without command), "garbage"
//                               (a record that does not parse, or the bytes "hex"), "badZlib"
//                               (compress_algorimth 1, payload not zlib), "badCipher" (payload
//                               Base64 of 17 bytes: never a whole cipher block), "raw" (the
//                               bytes "hex" as they stand), "trickle" (a prefix of "length"
//                               (default 100000), then one byte of the record every "everyMs"
//                               (default 100) until the record is out or the connection closed;
//                               other frames sent meanwhile land inside it). "command" (default
//                               SYNC) for the frame-shaped kinds. Answers {"sent":bytes}, for
//                               "trickle" the prefix's 4.
//   POST /__control/close       {"conn","reset":bool,"all":bool} closes (FIN, or RST with reset).
//                               Answers {"closed":[ids]}.
//   POST /__control/dns         one server-list answer: "body" (list text) or "list" (object),
//                               default {"virlo-im":{"hosts":[{"ip":"127.0.0.1","port":"P1"}]}};
//                               "cmd" (default "dns"), "status" (200), "type" ("json"), "reply"
//                               (whole reply text instead), "lengthDelta" (added to the prefix),
//                               "split" (prefix and rest apart, "splitMs" (200) between), "close"
//                               (close without reply), "silent" (say nothing, stay open).
//   POST /__control/route       {"on":bool (default true),"pageSize":N (default 0: all in one
//                               page)} switches routing on or off. Answers {"route":bool,
//                               "pageSize":N}.
//   POST /__control/group       {"id":text,"members":[name or {"name"}..]} sets the members of the
//                               group or chat room "id" (names compared lower-cased); a second
//                               call for an id replaces its members. Answers {"group":id,
//                               "members":N}.
//   POST /__control/muc         pushes one MUC notification as a SYNC page of one meta to every
//                               logged-in connection of "user" (lower-cased), or to the one "conn":
//                               {"muc":id,"operation":name or number,"from":name,"resource":text,
//                               "targets":[names],"reason":text,"isChatroom":bool,"status":code
//                               (or {} for a status without code; absent: no status)}. Addresses
//                               take the receiving login's app_key and domain. Answers {"sent":N}.
//   POST /__control/idle        {"closeAfterMs":N} closes (FIN) every connection whose client has
//                               sent nothing for N ms, as a server of the short-connection mode
//                               does, recording "idleClose"; 0 (the default, and after reset) off.
//                               Answers {"closeAfterMs":N}.
//   POST /__control/silence     {"on":bool (default true),"conn"} makes the connection ("conn";
//                               without it every open logged-in one) say nothing more while it
//                               stays open: no pong, no ack, no page, push or notice (each frame
//                               it would have sent is recorded as "silenced" and dropped); what
//                               the client sends is still read and recorded. "on":false lets it
//                               (without "conn": every silenced one) answer again; what was
//                               dropped stays dropped. Later connections answer as usual; reset
//                               ends it. Answers {"silenced":[ids]}, the connections changed.
//   GET  /__control/received    recorded entries, oldest first; query: since (seq), kind,
//                               command, exchange, conn, listener, ns.
//   POST /__control/wait        {filter as above, "count" (1), "since", "timeoutMs" (5000)}:
//                               answers {"entries":[..]} once count matching entries exist;
//                               408 {"error","entries"} on time-out.
//   GET  /__control/connections [{"id","listener","open","loggedIn","encryptType","compress",
//                               "resource","user" (login name or null),"routed" (routed metas
//                               its pull would serve)}].
//   POST /__control/chatroom-model  {"on":bool (default true)} switches the chat-room model on or
//                               off (test/service/chatroom-model.js: its endpoints, state and
//                               pushes; off and empty after reset). While on, requests to the
//                               control port outside /__control/ are the model's REST requests.
//                               Answers the model's state, as GET /__control/chatroom-model does:
//                               {"on","rooms":[{"id","name","owner","admins","members","mutes",
//                               "blocks","announcement"}],"log":[{"op","room","actor","users"}]}.
//
// Calls (the section "calls" below). Every uploaded CONFERENCE meta is acked as any meta and then:
//   - to a user (an address with a name): routed, with "from" stamped as the sender's login
//     address (guid of its login frame), to each open logged-in connection of that user as a
//     pushed SYNC; to nobody online, stored in the user's queue (pulled at the next login);
//   - to the domain alone: answered to the sender per the first matching call script, by default
//     at once: a pushed SYNC with one CONFERENCE meta from the domain-only address, body
//     MEDIA_REQUEST without content op, session_id of the request, content {"tsxId" (the
//     request's), "online" (1 when the callee named by the request's "peer" is logged in, else 2),
//     "push":0}.
//     A ticket request (content op 3, body conference_id) is answered alike, but the body has no
//     session_id and the content is {"tsxId" (the request's), "confrId" (the request's, else the
//     script's "confrId", else "confr-<n>"), "password" (the request's, else the script's),
//     "ticket" (the script's "ticket", else "ticket-<n>"; false: none)}.
//   POST /__control/call        one answer to a configuration (op 0) or ticket (op 3) request:
//                               "op" (0 default, or 3: only requests of that op), "online",
//                               "push" (0|1), "members" (object laid over the content), "status"
//                               (body status error code), "result" (content "result"), "delayMs",
//                               "silent" (no answer), "times" (as above); for op 3 also "confrId",
//                               "password", "ticket". Answers {"queued":N}.
//
// A recorded entry: {"seq","at" (ms),"conn","listener","kind"} and by kind:
//   "open", "closed": a Virlo connection came or went.
//   "frame": {"command","exchange" ("login"|"unread"|"upload"|"pull"|"roam"),"frame" (the Virlo
//     fields, "payload" as on the wire, hex),"compressed","encrypted","plain" (hex, the payload
//     undone),"record" (the decoded inner record; a meta gets "body", its decoded payload),
//     "ns" (of an uploaded meta),"sessionKey" (hex, a login's unwrapped key),"error" (text,
//     when the frame could not be undone; it is then not answered, but for a login, which still
//     takes its script or else gets DECRYPT_FAILURE when it did not decrypt)}.
//   "silenced": {"command"}: a frame a silenced connection did not send (see /silence).
//   "dns" (with "listener":"dnsTcp" and no "conn"): {"request" (text),"json" (parsed or null)}.
//   "route" (conn: the uploading one, recorded after its answer was sent or scheduled):
//     {"metaId","serverId","bodyType"} and either "from" (the stamped address),"group" (the
//     lower-cased id, for a group route),"receivers" (lower-cased names),"notified" (ids of the
//     connections sent a copy and a NOTICE),"offline" (names whose store got it); or "refused"
//     (the answer's error code, -1 for a status without code), "again" (a retransmission, not
//     routed) or "error" (text: not routed).

const net = require('net');
const http = require('http');
const fs = require('fs');
const codec = require('./virlo-codec');
const { ChatroomModel } = require('./chatroom-model');

const HOST = '127.0.0.1';
const FILTER_KEYS = ['kind', 'command', 'exchange', 'conn', 'listener', 'ns'];

class ControlError extends Error {
    constructor(status, message) {
        super(message);
        this.status = status;
    }
}

function listenOn(server) {
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, HOST, () => resolve(server.address().port));
    });
}

class ChatServer {
    constructor(options) {
        const opts = options || {};
        this.ports = null;
        this.servers = [];
        this.connections = new Map();
        this.nextConnId = 1;
        this.nextSeq = 1;
        this.nextServerId = 1000;
        this.nextRouteKey = 1;
        this.nextRouteOrder = 1;
        this.privateKeyPem = null;
        this.publicKeyPem = null;
        if (opts.privateKeyPem) this.setKey(opts.privateKeyPem);
        this.clear();
    }

    clear() {
        this.scripts = { provision: [], unread: [], ack: [], dns: [], roam: [], pull: [] };
        this.held = [];
        this.queues = new Map();
        this.roams = new Map();
        this.received = [];
        this.idleCloseMs = 0;
        this.routing = null;
        this.groups = new Map();
        if (this.chatrooms) this.chatrooms.reset();
        else this.chatrooms = new ChatroomModel(this);
        this.offline = new Map();
        this.routed = new Map();
        this.devices = new Map();
        this.routedRoams = new Map();
        this.clearCalls();
        for (const conn of (this.connections || new Map()).values()) {
            clearTimeout(conn.idleTimer);
            conn.silenced = false;
        }
        for (const waiter of this.waiters || []) waiter.fail(new ControlError(409, 'reset'));
        this.waiters = [];
    }

    setKey(privateKeyPem) {
        this.publicKeyPem = codec.publicKeyOf(privateKeyPem);
        this.privateKeyPem = privateKeyPem;
        return this.publicKeyPem;
    }

    async start() {
        codec.schema();
        const virlo = net.createServer((socket) => this.accept('virlo', socket));
        const virlo2 = net.createServer((socket) => this.accept('virlo2', socket));
        const dns = net.createServer((socket) => this.acceptDns(socket));
        const control = http.createServer((req, res) => this.handleControl(req, res));
        this.servers = [virlo, virlo2, dns, control];
        this.ports = {
            virlo: await listenOn(virlo),
            virlo2: await listenOn(virlo2),
            dnsTcp: await listenOn(dns),
            control: await listenOn(control),
        };
        return this.ports;
    }

    async stop() {
        this.clear();
        for (const conn of this.connections.values()) conn.socket.destroy();
        for (const socket of this.dnsSockets || []) socket.destroy();
        const control = this.servers[3];
        if (control) control.closeAllConnections();
        await Promise.all(this.servers.map((s) => new Promise((resolve) => s.close(() => resolve()))));
        this.servers = [];
    }

    // ---- records and waits -------------------------------------------------------------------

    record(entry) {
        const full = Object.assign({ seq: this.nextSeq++, at: Date.now() }, entry);
        this.received.push(full);
        for (const waiter of this.waiters.slice()) waiter.check();
        return full;
    }

    select(filter) {
        const since = Number(filter.since || 0);
        return this.received.filter(
            (e) => e.seq > since && FILTER_KEYS.every((k) => filter[k] === undefined || String(e[k]) === String(filter[k])),
        );
    }

    wait(filter) {
        const count = filter.count === undefined ? 1 : Number(filter.count);
        const timeoutMs = Math.min(Number(filter.timeoutMs || 5000), 120000);
        return new Promise((resolve, reject) => {
            const waiter = {
                check: () => {
                    const entries = this.select(filter);
                    if (entries.length >= count) done(() => resolve(entries));
                },
                fail: (error) => done(() => reject(error)),
            };
            const timer = setTimeout(() => {
                const error = new ControlError(408, 'timeout');
                error.entries = this.select(filter);
                done(() => reject(error));
            }, timeoutMs);
            const done = (finish) => {
                clearTimeout(timer);
                this.waiters = this.waiters.filter((w) => w !== waiter);
                finish();
            };
            this.waiters.push(waiter);
            waiter.check();
        });
    }

    take(kind, matches) {
        const list = this.scripts[kind];
        const index = list.findIndex(matches);
        if (index < 0) return null;
        const script = list[index];
        const times = script.times === undefined ? 1 : Number(script.times);
        if (times === 1) list.splice(index, 1);
        else if (times > 1) script.times = times - 1;
        return script;
    }

    // ---- Virlo connections --------------------------------------------------------------------

    accept(listener, socket) {
        const conn = {
            id: this.nextConnId++,
            listener,
            socket,
            reader: new codec.FrameReader(),
            cipher: null,
            compress: 0,
            loggedIn: false,
            open: true,
            resource: null,
            // Routing: the login address {app_key, name, domain} and its lower-cased name.
            user: null,
            userKey: null,
        };
        this.connections.set(conn.id, conn);
        socket.setNoDelay(true);
        this.record({ conn: conn.id, listener, kind: 'open' });
        this.armIdleClose(conn);
        socket.on('data', (chunk) => {
            this.armIdleClose(conn);
            for (const bytes of conn.reader.push(chunk)) this.handleRecord(conn, bytes);
        });
        socket.on('error', () => {});
        socket.on('close', () => {
            conn.open = false;
            clearTimeout(conn.idleTimer);
            if (conn.forgotten) return;
            this.dropOnlineOnly(conn);
            this.record({ conn: conn.id, listener, kind: 'closed' });
        });
    }

    // (Re)starts the connection's idle clock when idle closing is on.
    armIdleClose(conn) {
        clearTimeout(conn.idleTimer);
        conn.idleTimer = null;
        if (!(this.idleCloseMs > 0) || !conn.open) return;
        conn.idleTimer = setTimeout(() => {
            if (!conn.open) return;
            this.record({ conn: conn.id, listener: conn.listener, kind: 'idleClose' });
            conn.socket.end();
        }, this.idleCloseMs);
    }

    connection(id) {
        if (id !== undefined && id !== null) {
            const conn = this.connections.get(Number(id));
            if (!conn) throw new ControlError(404, 'no connection ' + id);
            return conn;
        }
        let newest = null;
        for (const conn of this.connections.values()) if (conn.open) newest = conn;
        if (!newest) throw new ControlError(409, 'no open connection');
        return newest;
    }

    // A login re-keys the connection: its own wrapped key, or no key for encrypt type 0.
    loginCipher(conn, frame, entry) {
        const type = encryptTypeOf(frame);
        conn.cipher = null;
        if (type <= 0) return null;
        if (!frame.encrypt_key || !this.privateKeyPem) return false;
        const key = codec.rsaUnwrap(this.privateKeyPem, Buffer.from(frame.encrypt_key, 'latin1'));
        if (!key) return false;
        entry.sessionKey = key.toString('hex');
        try {
            conn.cipher = new codec.SessionCipher(type, key);
        } catch (e) {
            return false;
        }
        return conn.cipher;
    }

    handleRecord(conn, bytes) {
        const entry = { conn: conn.id, listener: conn.listener, kind: 'frame' };
        const result = codec.readFrame(bytes, (frame) => {
            if (frame.command === 'PROVISION') return this.loginCipher(conn, frame, entry);
            if (encryptTypeOf(frame) <= 0) return null;
            return conn.cipher || false;
        });
        Object.assign(entry, {
            command: result.frame ? result.frame.command : undefined,
            frame: result.frame,
            compressed: !!result.compressed,
            encrypted: !!result.encrypted,
        });
        if (result.plain) entry.plain = result.plain.toString('hex');
        let error = result.error;
        if (!error && !codec.UPLOAD_TYPES[entry.command]) error = 'command ' + entry.command + ' is not sent by clients';
        if (!error) {
            try {
                entry.record = codec.decodeRecord(codec.UPLOAD_TYPES[entry.command], result.plain);
            } catch (e) {
                error = 'payload: ' + (e.message || e);
            }
        }
        entry.exchange = exchangeOf(entry.command, entry.record);
        if (entry.record && entry.record.meta) {
            codec.describeMeta(entry.record.meta);
            if (entry.exchange === 'upload') entry.ns = entry.record.meta.ns;
        }
        if (error) entry.error = error;
        this.record(entry);
        try {
            this.answer(conn, entry);
        } catch (e) {
            process.stderr.write('chat-server: cannot answer: ' + (e.stack || e) + '\n');
        }
    }

    answer(conn, entry) {
        if (entry.command === 'PROVISION') return this.answerLogin(conn, entry);
        if (entry.error) return undefined;
        if (entry.exchange === 'unread') return this.answerUnread(conn);
        if (entry.exchange === 'upload') return this.answerUpload(conn, entry.record.meta);
        if (entry.exchange === 'pull') return this.answerPull(conn, entry.record);
        if (entry.exchange === 'roam') return this.answerRoam(conn, entry.record);
        return undefined;
    }

    later(delayMs, action) {
        if (delayMs > 0) setTimeout(action, delayMs);
        else action();
    }

    redirectInfo(redirect) {
        if (redirect === 'virlo' || redirect === 'virlo2') return [{ host: HOST, port: this.ports[redirect] }];
        return redirect;
    }

    status(script, fallback) {
        const code = script.status !== undefined ? script.status : script.redirect ? 5 : fallback;
        const status = { error_code: code };
        if (script.reason !== undefined) status.reason = script.reason;
        if (script.redirect) status.redirect_info = this.redirectInfo(script.redirect);
        return status;
    }

    answerLogin(conn, entry) {
        const login = entry.record || {};
        let script = this.take('provision', (s) => !s.listener || s.listener === conn.listener);
        if (!script && entry.error) {
            if (!/^cipher/.test(entry.error)) return;
            script = { status: 18 };
        }
        script = script || {};
        const answer = () => {
            if (!conn.open) return;
            if (!script.silent) {
                const reply = {};
                const status = this.status(script, 0);
                const code = codec.enumValue('Status', 'ErrorCode', status.error_code);
                if (!script.noStatus) reply.status = status;
                const accepted = code === 0 || !!script.noStatus;
                if (accepted) {
                    const compress = Number(script.compress || 0);
                    reply.resource = script.resource !== undefined ? script.resource : login.resource || 'res' + conn.id;
                    reply.compress_type = [compress];
                }
                if (script.encryptKey !== undefined) reply.encrypt_key = script.encryptKey;
                else if ((code === 17 || code === 18) && this.publicKeyPem) reply.encrypt_key = this.publicKeyPem;
                Object.assign(reply, script.record || {});
                this.send(conn, 'PROVISION', reply, { compress: 0, encrypt: false });
                if (accepted) {
                    const first = (reply.compress_type || [])[0];
                    conn.loggedIn = true;
                    conn.resource = reply.resource;
                    this.takeLoginAddress(conn, entry.frame && entry.frame.guid);
                    conn.compress = first === undefined ? 0 : codec.enumValue('Provision', 'CompressType', first);
                }
            }
            if (script.close) conn.socket.end();
        };
        if (script.hold) this.held.push(answer);
        else this.later(script.delayMs, answer);
    }

    // The stored queues that hold metas, and the asking connection's own queue when routed metas
    // wait for it (counted into a stored queue of the same address).
    pendingQueues(conn) {
        const list = [];
        for (const store of this.queues.values()) if (store.metas.length > 0) list.push({ queue: store.queue, n: store.metas.length });
        const routed = conn ? this.routedFor(conn).length : 0;
        if (routed > 0) {
            const own = list.find((q) => codec.bareJid(q.queue).toLowerCase() === codec.bareJid(conn.user).toLowerCase());
            if (own) own.n += routed;
            else list.push({ queue: conn.user, n: routed });
        }
        return list;
    }

    answerUnread(conn) {
        const script = this.take('unread', (s) => !s.listener || s.listener === conn.listener) || {};
        if (script.withhold) return;
        this.later(script.delayMs, () => {
            const reply = { timestamp: String(Date.now()) };
            if (script.status !== undefined || script.redirect) reply.status = this.status(script, 0);
            const queues = script.queues !== undefined ? script.queues : this.pendingQueues(conn);
            if (queues.length) reply.unread = queues;
            Object.assign(reply, script.record || {});
            this.send(conn, 'UNREAD', reply);
        });
    }

    answerUpload(conn, meta) {
        const script =
            this.take(
                'ack',
                (s) => (!s.ns || s.ns === meta.ns) && (!s.listener || s.listener === conn.listener),
            ) || {};
        const routing = this.routing && meta.ns === 'CHAT';
        // A retransmission (same device, same meta id) keeps the server id and time it was routed with.
        const key = routing ? routedKey(conn, meta) : null;
        const again = key ? this.routed.get(key) : undefined;
        let serverId = script.serverId !== undefined ? String(script.serverId) : again ? again.serverId : null;
        if (serverId === null) serverId = String(this.nextServerId++);
        const reply = {
            status: this.status(script, 0),
            meta_id: meta.id || '0',
            server_id: serverId,
            timestamp: again ? again.timestamp : String(Date.now()),
        };
        Object.assign(reply, script.record || {});
        const action = script.action || 'answer';
        const answer = () => this.send(conn, 'SYNC', reply);
        // "then": frames that follow the answer on this connection (a dropped answer: at once).
        const then = () => {
            for (const f of Array.isArray(script.then) ? script.then : []) {
                if (!conn.open) return;
                const options = { frame: f.frame, compress: f.compress, encrypt: f.encrypt };
                this.send(conn, f.command || 'SYNC', f.record || {}, options);
            }
        };
        const send = () => {
            answer();
            then();
        };
        if (action === 'answer') send();
        else if (action === 'delay') setTimeout(send, Number(script.delayMs || 0));
        else if (action === 'duplicate') {
            for (let i = 0; i < Number(script.copies || 2); i++) answer();
            then();
        } else if (action === 'hold') this.held.push(send);
        else then();  // "drop": no answer at all
        if (routing) this.route(conn, meta, reply, again, key);
        if (meta.ns === 'CONFERENCE') this.routeConference(conn, meta);
    }

    // ---- routing -----------------------------------------------------------------------------

    takeLoginAddress(conn, guid) {
        const user = {};
        for (const key of ['app_key', 'name', 'domain']) if (guid && guid[key]) user[key] = guid[key];
        conn.user = user.name ? user : null;
        conn.userKey = user.name ? user.name.toLowerCase() : null;
    }

    // Open, logged-in connections of a user (lower-cased name).
    connectionsOf(userKey) {
        return [...this.connections.values()].filter((c) => c.open && c.loggedIn && c.userKey === userKey);
    }

    offlineStore(userKey) {
        if (!this.offline.has(userKey)) this.offline.set(userKey, []);
        return this.offline.get(userKey);
    }

    // The routed metas waiting for one device (user and resource), kept across its connections.
    deviceStore(conn) {
        const key = conn.userKey + '/' + (conn.resource || '');
        if (!this.devices.has(key)) this.devices.set(key, []);
        return this.devices.get(key);
    }

    // What the connection's pull of its own queue serves: the user's offline store, then its device's.
    routedFor(conn) {
        if (!conn.userKey) return [];
        return (this.offline.get(conn.userKey) || []).concat(this.deviceStore(conn));
    }

    // Delivers an uploaded CHAT meta that the answer accepted: a copy with the server id, the
    // sender's login address and the server time goes to every open connection of the receivers
    // and to the sender's other connections (each told by a NOTICE of its own queue); a receiver
    // without an open connection gets it in the store it pulls at its next login.
    route(conn, meta, reply, again, key) {
        const entry = { conn: conn.id, listener: conn.listener, kind: 'route', metaId: meta.id || '0', serverId: reply.server_id };
        const bodyType = meta.body ? meta.body.type : undefined;
        if (bodyType !== undefined) entry.bodyType = bodyType;
        const refused = refusal(reply.status);
        if (refused !== null) return this.record(Object.assign(entry, { refused }));
        if (again) return this.record(Object.assign(entry, { again: true }));
        if (!conn.user) return this.record(Object.assign(entry, { error: 'sender has no login address' }));
        if (key) this.routed.set(key, { serverId: reply.server_id, timestamp: reply.timestamp });

        const from = Object.assign({}, conn.user);
        if (conn.resource) from.client_resource = conn.resource;
        const routed = { id: reply.server_id, from, timestamp: reply.timestamp, ns: 'CHAT' };
        if (meta.to) routed.to = meta.to;
        if (meta.payload !== undefined) routed.payload = meta.payload;
        if (meta.routetype !== undefined) routed.routetype = meta.routetype;
        const onlineOnly = meta.routetype === 'ROUTE_ONLINE_ONLY' || meta.routetype === 1;
        // Where a copy waits, offline or in a device's store, a pull serves it in this order.
        const order = this.nextRouteOrder++;
        entry.from = from;

        const toKey = meta.to && meta.to.name ? meta.to.name.toLowerCase() : '';
        let receivers;
        const ack = bodyType === 'READ_ACK' || bodyType === 'DELIVER_ACK';
        if (bodyType === 'GROUPCHAT' || bodyType === 'CHATROOM' || (!ack && this.groups.has(toKey))) {
            entry.group = toKey;
            receivers = (this.groups.get(toKey) || []).filter((u) => u !== conn.userKey);
        } else {
            receivers = toKey ? [toKey] : [];
        }
        entry.receivers = receivers;

        const targets = new Map();
        entry.offline = [];
        for (const user of receivers) {
            const open = this.connectionsOf(user);
            for (const c of open) targets.set(c.id, c);
            if (open.length === 0 && !onlineOnly) {
                this.offlineStore(user).push({ meta: routed, onlineOnly, order });
                entry.offline.push(user);
            }
        }
        for (const c of this.connectionsOf(conn.userKey)) targets.set(c.id, c);
        targets.delete(conn.id);
        entry.notified = [...targets.keys()];
        this.record(entry);
        // Two connections of one device share its store: the copy goes in once.
        const stores = new Set([...targets.values()].map((target) => this.deviceStore(target)));
        for (const store of stores) store.push({ meta: routed, onlineOnly, order });
        if (!onlineOnly && !ack) this.keepForRoaming(conn.userKey, receivers, entry.group, toKey, routed);
        for (const target of targets.values()) this.send(target, 'NOTICE', { queue: target.user });
        return entry;
    }

    // Each routed meta also goes into the roaming store of every user it concerns, under the
    // conversation as that user names it: the peer for a one-to-one meta, the group for a group one.
    // Newest first, as a roaming pull serves them.
    keepForRoaming(senderKey, receivers, group, toKey, meta) {
        const keep = (user, conversation) => {
            if (!user || !conversation) return;
            const key = user + '|' + conversation;
            if (!this.routedRoams.has(key)) this.routedRoams.set(key, { metas: [], keyBase: 0, keep: true });
            this.routedRoams.get(key).metas.unshift(meta);
        };
        if (group !== undefined) {
            keep(senderKey, group);
            for (const user of receivers) keep(user, group);
        } else {
            keep(senderKey, toKey);
            for (const user of receivers) keep(user, senderKey);
        }
    }

    // A device's unpulled metas wait for its next login, online-only ones excepted.
    dropOnlineOnly(conn) {
        if (!conn.userKey || this.connectionsOf(conn.userKey).some((c) => c.resource === conn.resource)) return;
        const store = this.deviceStore(conn);
        const kept = store.filter((item) => !item.onlineOnly);
        store.splice(0, store.length, ...kept);
    }

    // One page of the connection's routed metas, taken out of the stores; null when none wait.
    routedPage(conn, pull) {
        const queue = pull.queue || {};
        if (!conn.userKey || !queue.name || queue.name.toLowerCase() !== conn.userKey) return null;
        const offline = this.offline.get(conn.userKey) || [];
        const device = this.deviceStore(conn);
        const waiting = offline.length + device.length;
        if (waiting === 0) return null;
        const size = this.routing && this.routing.pageSize > 0 ? Math.min(this.routing.pageSize, waiting) : waiting;
        // Merged by route order: the device's store can hold copies older than the offline ones
        // (its connection closed before it pulled them).
        const items = [];
        let o = 0;
        let d = 0;
        while (items.length < size) {
            if (d >= device.length || (o < offline.length && offline[o].order < device[d].order)) items.push(offline[o++]);
            else items.push(device[d++]);
        }
        offline.splice(0, o);
        device.splice(0, d);
        const dl = { queue, metas: items.map((item) => item.meta), timestamp: String(Date.now()) };
        if (waiting > size) dl.next_key = String(this.nextRouteKey++);
        else dl.is_last = true;
        return dl;
    }

    page(store, key) {
        const offset = key === 0 ? 0 : key - store.keyBase;
        const size = store.pageSize > 0 ? store.pageSize : store.metas.length;
        const metas = offset >= 0 ? store.metas.slice(offset, offset + size) : [];
        const end = Math.max(offset, 0) + metas.length;
        const dl = { queue: store.queue, timestamp: String(Date.now()) };
        if (metas.length) dl.metas = metas;
        if (end < store.metas.length) dl.next_key = String(store.keyBase + end);
        else {
            dl.is_last = true;
            if (!store.keep) store.metas = [];
        }
        return dl;
    }

    answerPull(conn, pull) {
        const name = (pull.queue && pull.queue.name) || '';
        const script = this.take('pull', (s) => s.queue === undefined || String(s.queue) === name);
        if (script) {
            const record = Object.assign({ queue: pull.queue || {} }, script.record || {});
            if (script.freshKeys) {
                // A key this script never named before: its record's next_key plus the answers so far.
                script.answered = (script.answered || 0) + 1;
                record.next_key = String(BigInt(record.next_key || '0') + BigInt(script.answered));
            }
            return this.send(conn, 'SYNC', record);
        }
        const routed = this.routedPage(conn, pull);
        if (routed) return this.send(conn, 'SYNC', routed);
        const bare = codec.bareJid(pull.queue);
        const store = this.queues.get(bare);
        const dl = store ? this.page(store, Number(pull.key || 0)) : { queue: pull.queue || {}, is_last: true, timestamp: String(Date.now()) };
        this.send(conn, 'SYNC', dl);
    }

    answerRoam(conn, pull) {
        const script = this.takeRoamScript();
        if (script && script.action === 'drop') return;
        if (script && script.action === 'delay') {
            setTimeout(() => this.answerRoamNow(conn, pull, script), Number(script.delayMs || 0));
            return;
        }
        this.answerRoamNow(conn, pull, script);
    }

    takeRoamScript() {
        const script = this.scripts.roam[0];
        if (!script) return null;
        script.times = (script.times === undefined ? 1 : script.times) - 1;
        if (script.times <= 0) this.scripts.roam.shift();
        return script;
    }

    answerRoamNow(conn, pull, script) {
        const queue = pull.queue || (pull.meta && pull.meta.to) || {};
        if (script && script.status) {
            const refused = { queue, is_roam: true, status: { error_code: script.status, reason: script.reason || '' },
                              timestamp: String(Date.now()) };
            if (pull.meta && pull.meta.id) refused.meta_id = pull.meta.id;
            return this.send(conn, 'SYNC', refused);
        }
        const store = this.roamingStoreFor(conn, queue);
        const dl = store ? this.page(store, Number(pull.key || 0)) : { queue, is_last: true, timestamp: String(Date.now()) };
        dl.is_roam = true;
        dl.status = { error_code: 0 };
        if (pull.meta && pull.meta.id) dl.meta_id = pull.meta.id;
        this.send(conn, 'SYNC', dl);
    }

    // With routing on, the asking user's own store of the conversation; else (or when it holds
    // nothing) the one /queue filled.
    roamingStoreFor(conn, queue) {
        const scripted = this.roams.get(codec.bareJid(queue));
        if (!this.routing || !conn.userKey || !queue.name) return scripted;
        const routed = this.routedRoams.get(conn.userKey + '|' + queue.name.toLowerCase());
        if (!routed || routed.metas.length === 0) return scripted;
        routed.queue = queue;
        routed.pageSize = this.routing.pageSize;
        return routed;
    }

    // Writes one frame of a download record; the connection's cipher and compression by default.
    send(conn, command, record, options) {
        const opts = options || {};
        if (!conn.open) return 0;
        if (conn.silenced) {
            this.record({ conn: conn.id, listener: conn.listener, kind: 'silenced', command });
            return 0;
        }
        const typeName = codec.DOWNLOAD_TYPES[command];
        if (!typeName) throw new ControlError(400, 'unknown command ' + command);
        const prepared = Object.assign({}, record);
        if (Array.isArray(prepared.metas)) prepared.metas = prepared.metas.map(codec.encodeMetaObject);
        const payload = codec.encodeRecord(typeName, prepared);
        const encrypt = opts.encrypt !== undefined ? opts.encrypt : command !== 'PROVISION';
        const cipher = encrypt ? conn.cipher : null;
        if (encrypt && opts.encrypt === true && !cipher) throw new ControlError(409, 'connection has no session key');
        const compress = opts.compress !== undefined ? Number(opts.compress) : command === 'PROVISION' ? 0 : conn.compress;
        const bytes = codec.writeFrame(Object.assign({ command }, opts.frame || {}), payload, { cipher, compress });
        conn.socket.write(bytes);
        return bytes.length;
    }

    pushMuc(request) {
        if (!request.muc && request.muc !== '') throw new ControlError(400, 'muc needs "muc"');
        let conns;
        if (request.conn !== undefined) conns = [this.connection(request.conn)];
        else if (request.user) conns = this.connectionsOf(String(request.user).toLowerCase());
        else throw new ControlError(400, 'muc needs "user" or "conn"');
        let sent = 0;
        for (const conn of conns) {
            const login = conn.user || {};
            const address = (name, resource) => {
                const jid = { app_key: login.app_key || '', name, domain: login.domain || '' };
                if (resource) jid.client_resource = resource;
                return jid;
            };
            const body = { muc_id: { app_key: login.app_key || '', name: request.muc, domain: 'conference.' + (login.domain || '') } };
            if (request.operation !== undefined) body.operation = request.operation;
            if (request.from !== undefined) body.from = address(request.from, request.resource);
            if (Array.isArray(request.targets)) body.to = request.targets.map((t) => address(t));
            if (request.reason !== undefined) body.reason = request.reason;
            if (request.isChatroom) body.is_chatroom = true;
            if (request.status !== undefined) {
                body.status = typeof request.status === 'object' ? Object.assign({}, request.status) : { error_code: request.status };
            }
            this.mucSeq = (this.mucSeq || 0) + 1;
            const meta = { id: String(900000 + this.mucSeq), ns: 'MUC', body };
            if (this.send(conn, 'SYNC', { metas: [meta] }) > 0) sent += 1;
        }
        return sent;
    }

    malformed(conn, request) {
        const command = request.command || 'SYNC';
        const hex = (fallback) => Buffer.from(request.hex !== undefined ? request.hex : fallback, 'hex');
        const withPrefix = (record) => codec.frame(record);
        let bytes;
        switch (request.kind) {
            case 'oversized': {
                const prefix = Buffer.alloc(4);
                prefix.writeUInt32BE(request.length === undefined ? 0x7fffffff : Number(request.length) >>> 0, 0);
                bytes = Buffer.concat([prefix, hex('0801')]);
                break;
            }
            case 'zeroLength':
                bytes = Buffer.alloc(4);
                break;
            case 'noCommand':
                bytes = withPrefix(codec.encodeRecord('Virlo', { version: 'VIRLO_V1' }));
                break;
            case 'garbage':
                // Ten bytes of an endless varint: no schema parser takes it.
                bytes = withPrefix(hex('ffffffffffffffffffff'));
                break;
            case 'badZlib':
                bytes = withPrefix(
                    codec.encodeRecord('Virlo', {
                        version: 'VIRLO_V1',
                        command,
                        compress_algorimth: 1,
                        payload: Buffer.from('this is not zlib data').toString('hex'),
                    }),
                );
                break;
            case 'badCipher': {
                let payload = Buffer.from(codec.b64Lines(Buffer.alloc(17, 0x5a)), 'latin1');
                const fields = { version: 'VIRLO_V1', command, encrypt_type: [conn.cipher ? conn.cipher.encryptType : 1] };
                if (conn.compress > 0) {
                    payload = codec.compress(payload);
                    fields.compress_algorimth = conn.compress;
                }
                fields.payload = payload.toString('hex');
                bytes = withPrefix(codec.encodeRecord('Virlo', fields));
                break;
            }
            case 'raw':
                bytes = hex('');
                break;
            case 'trickle': {
                const length = request.length === undefined ? 100000 : Number(request.length) >>> 0;
                const everyMs = request.everyMs === undefined ? 100 : Number(request.everyMs);
                bytes = Buffer.alloc(4);
                bytes.writeUInt32BE(length, 0);
                let left = length;
                const timer = setInterval(() => {
                    if (!conn.open || left === 0) return clearInterval(timer);
                    left -= 1;
                    conn.socket.write(Buffer.from([0x5a]));
                }, everyMs);
                timer.unref();
                break;
            }
            default:
                throw new ControlError(400, 'unknown malformed kind ' + request.kind);
        }
        if (conn.open) conn.socket.write(bytes);
        return bytes.length;
    }

    storeQueue(request) {
        if (!request.queue) throw new ControlError(400, 'queue needs "queue"');
        const stores = request.roam ? this.roams : this.queues;
        const bare = codec.bareJid(request.queue);
        const metas = (request.metas || []).map(codec.encodeMetaObject);
        // Encoded once here, so that a bad meta is refused now and not at pull time.
        codec.encodeRecord('CommSyncDL', { metas });
        const old = stores.get(bare);
        const store = {
            queue: request.queue,
            metas: old && !request.replace ? old.metas.concat(metas) : metas,
            pageSize: Number(request.pageSize || 0),
            keyBase: Number(request.keyBase || 0),
            keep: !!request.roam || !!request.keep,
        };
        stores.set(bare, store);
        return store.metas.length;
    }

    // ---- calls ---------------------------------------------------------------------------------

    clearCalls() {
        this.callScripts = [];
    }

    scriptCall(body) {
        this.callScripts.push(Object.assign({}, body));
        return { queued: this.callScripts.length };
    }

    // The address a connection logged in with (its login frame's guid), or null.
    loginAddressOf(conn) {
        for (let i = this.received.length - 1; i >= 0; i--) {
            const e = this.received[i];
            if (e.conn === conn.id && e.kind === 'frame' && e.exchange === 'login' && e.frame && e.frame.guid) return e.frame.guid;
        }
        // A reset that kept the connections forgot their login frames, not their users.
        return conn.user ? Object.assign({}, conn.user) : null;
    }

    onlineConnsOf(name) {
        return [...this.connections.values()].filter((c) => {
            if (!c.open || !c.loggedIn) return false;
            const address = this.loginAddressOf(c);
            return address && address.name === name;
        });
    }

    routeConference(conn, meta) {
        const to = meta.to || {};
        const from = this.loginAddressOf(conn) || {};
        if (!to.name) return this.answerCall(conn, meta, from);
        const routed = { id: meta.id, from, to, timestamp: String(Date.now()), ns: 'CONFERENCE', payload: meta.payload };
        const targets = this.onlineConnsOf(to.name);
        if (targets.length === 0) {
            this.storeQueue({ queue: { app_key: to.app_key, name: to.name, domain: to.domain }, metas: [routed] });
            return undefined;
        }
        for (const target of targets) this.send(target, 'SYNC', { metas: [routed], timestamp: String(Date.now()) });
        return undefined;
    }

    answerCall(conn, meta, sender) {
        const body = meta.body || {};
        let content = {};
        try {
            content = JSON.parse(body.content || '{}');
        } catch (e) {
            content = {};
        }
        const op = Number(content.op === undefined ? -1 : content.op);
        const index = this.callScripts.findIndex((s) => Number(s.op || 0) === op);
        let script = {};
        if (index >= 0) {
            script = this.callScripts[index];
            const times = script.times === undefined ? 1 : Number(script.times);
            if (times === 1) this.callScripts.splice(index, 1);
            else if (times > 1) script.times = times - 1;
        }
        if (script.silent) return;
        // "peer" of a configuration request: appkey_name@domain/
        const peer = String(content.peer || '');
        const calleeName = peer.replace(/^[^_]*_/, '').replace(/@.*$/, '');
        const online = script.online !== undefined ? Number(script.online) : this.onlineConnsOf(calleeName).length > 0 ? 1 : 2;
        let reply;
        if (op === 3) {
            const n = this.nextServerId++;
            reply = { tsxId: content.tsxId, confrId: content.confrId || script.confrId || 'confr-' + n };
            const password = content.password || script.password;
            if (password !== undefined) reply.password = password;
            if (script.ticket !== false) reply.ticket = script.ticket !== undefined ? script.ticket : 'ticket-' + n;
            Object.assign(reply, script.members || {});
        } else {
            reply = Object.assign({ tsxId: content.tsxId, online, push: Number(script.push || 0) }, script.members || {});
        }
        if (script.result !== undefined) reply.result = Number(script.result);
        const answer = { operation: 'MEDIA_REQUEST', content: JSON.stringify(reply) };
        if (body.session_id !== undefined && op !== 3) answer.session_id = body.session_id;
        if (script.status !== undefined) answer.status = { error_code: Number(script.status) };
        const domain = (meta.to && meta.to.domain) || sender.domain;
        const out = { id: String(this.nextServerId++), from: { domain }, to: sender, timestamp: String(Date.now()), ns: 'CONFERENCE', body: answer };
        this.later(script.delayMs, () => this.send(conn, 'SYNC', { metas: [out], timestamp: String(Date.now()) }));
    }

    // ---- server list over TCP ------------------------------------------------------------------

    acceptDns(socket) {
        this.dnsSockets = (this.dnsSockets || new Set()).add(socket);
        const reader = new codec.FrameReader();
        let served = false;
        socket.on('error', () => {});
        socket.on('close', () => this.dnsSockets.delete(socket));
        socket.on('data', (chunk) => {
            const records = reader.push(chunk);
            if (served || records.length === 0) return;
            served = true;
            const text = records[0].toString('utf8');
            let json = null;
            try {
                json = JSON.parse(text);
            } catch (e) {
                json = null;
            }
            this.record({ listener: 'dnsTcp', kind: 'dns', request: text, json });
            this.answerDns(socket, this.take('dns', () => true) || {});
        });
    }

    answerDns(socket, script) {
        if (script.silent) return;
        if (script.close) {
            socket.end();
            return;
        }
        let text = script.reply;
        if (text === undefined) {
            const list =
                script.body !== undefined
                    ? script.body
                    : JSON.stringify(script.list || { 'virlo-im': { hosts: [{ ip: HOST, port: String(this.ports.virlo) }] } });
            text = JSON.stringify({
                cmd: script.cmd !== undefined ? script.cmd : 'dns',
                status: script.status !== undefined ? script.status : 200,
                payload: { type: script.type !== undefined ? script.type : 'json', body: list },
            });
        }
        const body = Buffer.from(text, 'utf8');
        const prefix = Buffer.alloc(4);
        prefix.writeUInt32BE((body.length + Number(script.lengthDelta || 0)) >>> 0, 0);
        if (script.split) {
            socket.write(prefix);
            setTimeout(() => socket.end(body), Number(script.splitMs || 200));
        } else {
            socket.end(Buffer.concat([prefix, body]));
        }
    }

    // ---- control -----------------------------------------------------------------------------

    handleControl(req, res) {
        const chunks = [];
        req.on('data', (c) => chunks.push(c));
        req.on('end', async () => {
            const url = new URL(req.url, 'http://' + HOST);
            if (!url.pathname.startsWith('/__control/')) {
                if (!this.chatrooms.on) return sendJson(res, 404, { error: 'the chat-room model is off' });
                const answer = this.chatrooms.handle(req.method, url, req.headers, Buffer.concat(chunks).toString('utf8'));
                return sendJson(res, answer.status, answer.body);
            }
            let body = {};
            try {
                const text = Buffer.concat(chunks).toString('utf8');
                if (text.trim()) body = JSON.parse(text);
                const answer = await this.control(req.method, url.pathname, body, Object.fromEntries(url.searchParams));
                sendJson(res, 200, answer);
            } catch (e) {
                const status = e instanceof ControlError ? e.status : 400;
                const answer = { error: String(e.message || e) };
                if (e.entries) answer.entries = e.entries;
                sendJson(res, status, answer);
            }
        });
    }

    async control(method, path, body, query) {
        const route = method + ' ' + path;
        const script = (kind) => {
            this.scripts[kind].push(Object.assign({}, body));
            return { queued: this.scripts[kind].length };
        };
        switch (route) {
            case 'POST /__control/reset':
                this.clear();
                if (!body.keepConnections) {
                    // Their closing belongs to the test before: it is not recorded.
                    for (const conn of this.connections.values()) {
                        conn.forgotten = true;
                        conn.socket.destroy();
                    }
                    this.connections.clear();
                }
                return {};
            case 'POST /__control/key':
                if (!body.privateKey) throw new ControlError(400, 'key needs "privateKey"');
                return { publicKey: this.setKey(body.privateKey) };
            case 'POST /__control/provision':
                return script('provision');
            case 'POST /__control/unread':
                return script('unread');
            case 'POST /__control/ack':
                return script('ack');
            case 'POST /__control/dns':
                return script('dns');
            case 'POST /__control/pull':
                return script('pull');
            case 'POST /__control/call':
                return this.scriptCall(body);
            case 'POST /__control/release': {
                const held = this.held;
                this.held = [];
                for (const send of held) send();
                return { released: held.length };
            }
            case 'POST /__control/queue':
                return { stored: this.storeQueue(body) };
            case 'POST /__control/push': {
                const conn = this.connection(body.conn);
                const options = { frame: body.frame, compress: body.compress, encrypt: body.encrypt };
                return { sent: this.send(conn, body.command, body.record || {}, options) };
            }
            case 'POST /__control/muc':
                return { sent: this.pushMuc(body) };
            case 'POST /__control/notice': {
                const conn = this.connection(body.conn);
                return { sent: this.send(conn, 'NOTICE', { queue: body.queue || {} }) };
            }
            case 'POST /__control/malformed':
                return { sent: this.malformed(this.connection(body.conn), body) };
            case 'POST /__control/close': {
                const targets = body.all ? [...this.connections.values()].filter((c) => c.open) : [this.connection(body.conn)];
                for (const conn of targets) {
                    if (body.reset) conn.socket.resetAndDestroy();
                    else conn.socket.end();
                }
                return { closed: targets.map((c) => c.id) };
            }
            case 'POST /__control/route': {
                const on = body.on === undefined ? true : !!body.on;
                const pageSize = Number(body.pageSize || 0);
                if (!Number.isInteger(pageSize) || pageSize < 0) throw new ControlError(400, 'route needs "pageSize" >= 0');
                this.routing = on ? { pageSize } : null;
                return { route: on, pageSize: on ? pageSize : 0 };
            }
            case 'POST /__control/group': {
                if (typeof body.id !== 'string' || !body.id) throw new ControlError(400, 'group needs "id"');
                if (!Array.isArray(body.members)) throw new ControlError(400, 'group needs "members" (a list)');
                const members = body.members.map((m) => (typeof m === 'string' ? m : m && m.name) || '');
                if (members.some((m) => typeof m !== 'string' || !m)) throw new ControlError(400, 'a group member needs a name');
                this.groups.set(body.id.toLowerCase(), [...new Set(members.map((m) => m.toLowerCase()))]);
                return { group: body.id, members: this.groups.get(body.id.toLowerCase()).length };
            }
            case 'POST /__control/roam': {
                const action = body.action || 'answer';
                if (!['answer', 'drop', 'delay'].includes(action)) throw new ControlError(400, 'unknown roam action ' + action);
                this.scripts.roam.push({ action, status: Number(body.status || 0), reason: body.reason,
                                         delayMs: Number(body.delayMs || 0), times: Number(body.times || 1) });
                return { queued: this.scripts.roam.length };
            }
            case 'POST /__control/chatroom-model':
                this.chatrooms.on = body.on === undefined ? true : !!body.on;
                return this.chatrooms.state();
            case 'GET /__control/chatroom-model':
                return this.chatrooms.state();
            case 'POST /__control/idle': {
                const ms = Number(body.closeAfterMs || 0);
                if (!Number.isFinite(ms) || ms < 0) throw new ControlError(400, 'idle needs "closeAfterMs" >= 0');
                this.idleCloseMs = ms;
                for (const conn of this.connections.values()) this.armIdleClose(conn);
                return { closeAfterMs: ms };
            }
            case 'POST /__control/silence': {
                const on = body.on === undefined ? true : !!body.on;
                let conns;
                if (body.conn !== undefined) conns = [this.connection(body.conn)];
                else if (on) conns = [...this.connections.values()].filter((c) => c.open && c.loggedIn);
                else conns = [...this.connections.values()].filter((c) => c.silenced);
                for (const conn of conns) conn.silenced = on;
                return { silenced: conns.map((c) => c.id) };
            }
            case 'GET /__control/received':
                return this.select(query);
            case 'POST /__control/wait':
                return { entries: await this.wait(body) };
            case 'GET /__control/connections':
                return [...this.connections.values()].map((c) => ({
                    id: c.id,
                    listener: c.listener,
                    open: c.open,
                    loggedIn: c.loggedIn,
                    encryptType: c.cipher ? c.cipher.encryptType : 0,
                    compress: c.compress,
                    resource: c.resource,
                    user: c.user ? c.user.name : null,
                    routed: this.routedFor(c).length,
                }));
            default:
                throw new ControlError(404, 'unknown control ' + route);
        }
    }
}

// The error code of a refusing answer status, or null when the status accepts (absent, or code 0).
function refusal(status) {
    if (!status) return null;
    if (status.error_code === undefined) return -1;
    const code = codec.enumValue('Status', 'ErrorCode', status.error_code);
    return code === 0 ? null : code;
}

// Identifies an upload by its sending device and meta id, so that a retransmission is routed once.
function routedKey(conn, meta) {
    if (!conn.userKey || !meta.id || meta.id === '0') return null;
    return [conn.userKey, conn.resource, meta.id].join('/');
}

function encryptTypeOf(frame) {
    const first = (frame.encrypt_type || [])[0];
    return first === undefined ? 0 : codec.enumValue('Virlo', 'kalvexo.pb.EncryptType', first);
}

function exchangeOf(command, record) {
    if (command === 'PROVISION') return 'login';
    if (command === 'UNREAD') return 'unread';
    if (command !== 'SYNC' || !record) return undefined;
    if (record.is_roam) return 'roam';
    return record.meta ? 'upload' : 'pull';
}

function sendJson(res, status, value) {
    const text = JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
}

async function main() {
    const args = process.argv.slice(2);
    const keyAt = args.indexOf('--private-key');
    const options = {};
    if (keyAt >= 0) options.privateKeyPem = fs.readFileSync(args[keyAt + 1], 'utf8');
    const server = new ChatServer(options);
    const ports = await server.start();
    process.stdout.write(JSON.stringify(ports) + '\n');
    process.stdin.on('end', () => process.exit(0));
    process.stdin.on('error', () => process.exit(0));
    process.stdin.resume();
}

if (require.main === module) {
    process.on('SIGTERM', () => process.exit(0));
    main().catch((error) => {
        process.stderr.write(String(error && error.stack ? error.stack : error) + '\n');
        process.exit(1);
    });
}

module.exports = { ChatServer };
