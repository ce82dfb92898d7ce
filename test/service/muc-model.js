'use strict';
// A group model for the loopback HTTP service (http-server.js): off until
// POST /__control/muc-model {"chatControl":"http://127.0.0.1:P"} names the chat server's control
// URL ({"on":false} switches it off again; /__control/reset forgets it and its state). While on,
// a request that no scripted reply matches is answered from the model (scripts come first, so a
// test can still fail one exchange). GET /__control/muc-model answers the state.
//
// The caller is known by its token: "Authorization: Bearer tok-<name>" is user <name> (the
// tokens the tests' logins hand out), or any token named in {"tokens":{"tok":"name"}}. The device
// is the "resource" query value. Paths are those below "/<org>/<app>":
//   POST   /chatgroups                        create (owner: the caller); "members" join at once,
//                                             or are invited when "invite_need_confirm"
//   GET    /chatgroups/<id>                   the group's details, "permission" for the caller
//   PUT    /chatgroups/<id>                   "newowner", or "groupname"/"description"/"custom"
//   DELETE /chatgroups/<id>                   destroy (the owner only)
//   POST   /chatgroups/<id>/invite            "usernames": invited (confirmation) or joined
//   POST   /chatgroups/<id>/invite_verify     "invitee", "verifyResult", "reason"
//   DELETE /chatgroups/<id>/users/<a,b>       remove members
//   DELETE /chatgroups/<id>/quit              leave
//   GET    /chatgroups/<id>/users             the members' names (owner and admins included)
//   POST   /chatgroups/<id>/share_files       an upload ("file" part), kept for its download; its name
//                                             is the part's file name, else the "filename" header
//   GET    /chatgroups/<id>/share_files       the kept files' records, "pagenum"/"pagesize" paging
//   GET    /chatgroups/<id>/share_files/<f>   the kept bytes
//   GET    /users/<name>/joined_chatgroups    the caller's groups, "pagenum"/"pagesize" paging
// Unknown groups answer 404 {"error":"group_not_found"}, refusals 403 {"error":"forbidden"}.
//
// After each change the chat server gets the group's members (POST /__control/group, so routed
// group messages reach them) and the notifications (POST /__control/muc), in this order:
//   create           CREATE echo to the actor; INVITE to each invitee (confirmation)
//   invite           INVITE to each invitee (confirmation), or PRESENCE to the members
//   invite_verify    accepted: INVITE_ACCEPT to the inviter (the owner) and echo to the actor;
//                    declined: INVITE_DECLINE to the inviter
//   remove members   KICK (targets: the removed) to each removed user, echo to the actor
//   new owner        ASSIGN_OWNER (target: the new owner) to the other members, echo to the actor
//   destroy          DESTROY to the other members, echo to the actor
//   quit             LEAVE echo to the actor, ABSENCE to the other members
// An echo goes to every connection of the actor, sent by the actor with the calling device's
// resource, so the calling device takes it as its own and the actor's other devices as theirs.

const http = require('http');

class MucModel {
    constructor() {
        this.reset();
    }

    reset() {
        this.chatControl = null;
        this.tokens = {};
        this.groups = new Map();
        this.files = new Map();
        this.seq = 0;
        this.chain = Promise.resolve();
    }

    control(method, body) {
        if (method === 'GET') return this.state();
        if (body.on === false) {
            this.chatControl = null;
            return this.state();
        }
        if (body.chatControl) this.chatControl = String(body.chatControl);
        if (body.tokens) Object.assign(this.tokens, body.tokens);
        return this.state();
    }

    state() {
        const groups = {};
        for (const [id, g] of this.groups) {
            groups[id] = Object.assign({}, g, {
                members: [...g.members],
                admins: [...g.admins],
                invited: [...g.invited],
            });
        }
        return { on: this.chatControl !== null, groups };
    }

    caller(headers) {
        const auth = headers.authorization || '';
        const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
        if (this.tokens[token]) return this.tokens[token];
        return token.startsWith('tok-') ? token.slice(4) : '';
    }

    // Sends the chat server its calls one after another, in the order they were made.
    tell(path, body) {
        if (!this.chatControl) return;
        const url = new URL('/__control/' + path, this.chatControl);
        const text = JSON.stringify(body);
        this.chain = this.chain.then(
            () =>
                new Promise((resolve) => {
                    const req = http.request(
                        url,
                        { method: 'POST', headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) } },
                        (res) => {
                            res.resume();
                            res.on('end', resolve);
                        },
                    );
                    req.on('error', resolve);
                    req.end(text);
                }),
        );
    }

    notify(user, group, operation, from, extra) {
        this.tell('muc', Object.assign({ user, muc: group.id, operation, from }, extra || {}));
    }

    syncMembers(group) {
        this.tell('group', { id: group.id, members: group.deleted ? [] : this.everyone(group) });
    }

    everyone(group) {
        return [group.owner, ...group.admins, ...group.members];
    }

    isIn(group, user) {
        return group.owner === user || group.admins.has(user) || group.members.has(user);
    }

    permission(group, user) {
        if (group.owner === user) return 'owner';
        if (group.admins.has(user)) return 'admin';
        if (group.members.has(user)) return 'member';
        return 'none';
    }

    spec(group, user) {
        return {
            id: group.id,
            name: group.name,
            description: group.description,
            owner: group.owner,
            roles: [...group.admins].map((a) => ({ admin: a })),
            permission: this.permission(group, user),
            maxusers: group.maxusers,
            affiliations_count: this.everyone(group).length,
            public: group.public,
            membersonly: group.membersonly,
            allowinvites: group.allowinvites,
            invite_need_confirm: group.invite_need_confirm,
            custom: group.custom,
        };
    }

    // The answer of a request no script took, or null when the model is off or the path is not one
    // of its own.
    handle(method, url, headers, body, parts) {
        if (!this.chatControl) return null;
        const parsed = new URL(url, 'http://127.0.0.1');
        const segments = parsed.pathname.split('/').slice(3).map(decodeURIComponent);
        const resource = parsed.searchParams.get('resource') || '';
        const user = this.caller(headers);
        let json = {};
        try {
            if (body.length > 0 && !parts) json = JSON.parse(body.toString('utf8'));
        } catch (e) {
            return reply(400, { error: 'bad_json' });
        }
        const echo = (group, operation, extra) =>
            this.notify(user, group, operation, user, Object.assign({ resource }, extra || {}));

        if (segments[0] === 'users' && segments[2] === 'joined_chatgroups' && method === 'GET') {
            const mine = [...this.groups.values()].filter((g) => !g.deleted && this.isIn(g, segments[1]));
            const pageNum = Number(parsed.searchParams.get('pagenum') || 1);
            const pageSize = Number(parsed.searchParams.get('pagesize') || mine.length || 1);
            const page = mine.slice((pageNum - 1) * pageSize, pageNum * pageSize);
            return reply(200, { data: page.map((g) => this.spec(g, segments[1])), count: mine.length });
        }
        if (segments[0] !== 'chatgroups') return null;
        if (segments.length === 1 && method === 'POST') {
            const id = 'm' + String(++this.seq);
            const group = {
                id,
                name: json.name || '',
                description: json.description || '',
                owner: user,
                public: !!json.public,
                membersonly: !!json.membersonly,
                allowinvites: !!json.allowinvites,
                invite_need_confirm: !!json.invite_need_confirm,
                maxusers: json.maxusers === undefined ? 200 : json.maxusers,
                custom: json.custom || '',
                members: new Set(),
                admins: new Set(),
                invited: new Set(),
            };
            this.groups.set(id, group);
            const members = (json.members || []).filter((m) => m !== user);
            if (group.invite_need_confirm) for (const m of members) group.invited.add(m);
            else for (const m of members) group.members.add(m);
            this.syncMembers(group);
            echo(group, 'CREATE');
            if (group.invite_need_confirm) for (const m of members) this.notify(m, group, 'INVITE', user, { reason: json.welcome || '' });
            return reply(200, { data: { id } });
        }
        const group = this.groups.get(segments[1]);
        if (!group || group.deleted) return reply(404, { error: 'group_not_found' });
        const tail = segments[2] || '';
        if (tail === '' && method === 'GET') return reply(200, { data: [this.spec(group, user)] });
        if (tail === '' && method === 'PUT') {
            if (json.newowner !== undefined) {
                if (group.owner !== user || !this.isIn(group, json.newowner)) return reply(403, { error: 'forbidden' });
                const previous = group.owner;
                group.admins.delete(json.newowner);
                group.members.delete(json.newowner);
                group.members.add(previous);
                group.owner = json.newowner;
                this.syncMembers(group);
                for (const m of this.everyone(group)) {
                    if (m !== user) this.notify(m, group, 'ASSIGN_OWNER', previous, { targets: [json.newowner] });
                }
                echo(group, 'ASSIGN_OWNER', { targets: [json.newowner] });
                return reply(200, { data: { newowner: true } });
            }
            const data = {};
            for (const [key, field] of [['groupname', 'name'], ['description', 'description'], ['custom', 'custom']]) {
                if (json[key] !== undefined) {
                    group[field] = json[key];
                    data[key] = true;
                }
            }
            return reply(200, { data });
        }
        if (tail === '' && method === 'DELETE') {
            if (group.owner !== user) return reply(403, { error: 'forbidden' });
            const others = this.everyone(group).filter((m) => m !== user);
            group.deleted = true;
            this.syncMembers(group);
            for (const m of others) this.notify(m, group, 'DESTROY', user);
            echo(group, 'DESTROY');
            return reply(200, { data: { id: group.id, success: true } });
        }
        if (tail === 'invite' && method === 'POST') {
            if (!this.isIn(group, user)) return reply(403, { error: 'forbidden' });
            const names = (json.usernames || []).filter((n) => !this.isIn(group, n));
            for (const n of names) {
                if (group.invite_need_confirm) {
                    group.invited.add(n);
                    this.notify(n, group, 'INVITE', user, { reason: '' });
                } else {
                    group.members.add(n);
                }
            }
            if (!group.invite_need_confirm) {
                this.syncMembers(group);
                for (const n of names) {
                    for (const m of this.everyone(group)) if (m !== n) this.notify(m, group, 'PRESENCE', n);
                }
            }
            return reply(200, { data: names.map((n) => ({ result: true, user: n })) });
        }
        if (tail === 'invite_verify' && method === 'POST') {
            const invitee = json.invitee || user;
            if (!group.invited.has(invitee)) return reply(403, { error: 'forbidden' });
            group.invited.delete(invitee);
            if (json.verifyResult) {
                group.members.add(invitee);
                this.syncMembers(group);
                this.notify(group.owner, group, 'INVITE_ACCEPT', invitee);
                echo(group, 'INVITE_ACCEPT');
            } else {
                this.notify(group.owner, group, 'INVITE_DECLINE', invitee, { reason: json.reason || '' });
            }
            return reply(200, { data: { result: true } });
        }
        if (tail === 'users' && segments[3] !== undefined && method === 'DELETE') {
            if (group.owner !== user && !group.admins.has(user)) return reply(403, { error: 'forbidden' });
            const names = segments[3].split(',').filter((n) => n !== group.owner && this.isIn(group, n));
            for (const n of names) {
                group.members.delete(n);
                group.admins.delete(n);
            }
            this.syncMembers(group);
            for (const n of names) this.notify(n, group, 'KICK', user, { targets: [n] });
            echo(group, 'KICK', { targets: names });
            return reply(200, { data: names.map((n) => ({ result: true, user: n })) });
        }
        if (tail === 'users' && method === 'GET') {
            return reply(200, { data: this.everyone(group) });
        }
        if (tail === 'quit' && method === 'DELETE') {
            if (group.owner === user || !this.isIn(group, user)) return reply(403, { error: 'forbidden' });
            group.members.delete(user);
            group.admins.delete(user);
            this.syncMembers(group);
            echo(group, 'LEAVE');
            for (const m of this.everyone(group)) this.notify(m, group, 'ABSENCE', user);
            return reply(200, { data: { result: true } });
        }
        if (tail === 'share_files' && method === 'POST' && parts) {
            const part = parts.find((p) => p.name === 'file');
            if (!part) return reply(400, { error: 'no_file' });
            const fileId = 'f' + String(++this.seq);
            const record = { file_id: fileId, file_name: part.filename || headers.filename || '', file_owner: user, created: Date.now(), file_size: part.length };
            this.files.set(group.id + '/' + fileId, { record, bytes: Buffer.from(part.dataHex || '', 'hex') });
            return reply(200, { data: record });
        }
        if (tail === 'share_files' && segments[3] === undefined && method === 'GET') {
            const all = [...this.files].filter(([key]) => key.startsWith(group.id + '/')).map(([, file]) => file.record);
            const pageNum = Number(parsed.searchParams.get('pagenum') || 1);
            const pageSize = Number(parsed.searchParams.get('pagesize') || all.length || 1);
            return reply(200, { data: all.slice((pageNum - 1) * pageSize, pageNum * pageSize) });
        }
        if (tail === 'share_files' && segments[3] !== undefined && method === 'GET') {
            const file = this.files.get(group.id + '/' + segments[3]);
            if (!file) return reply(404, { error: 'file_not_found' });
            return { status: 200, bodyHex: file.bytes.toString('hex') };
        }
        return null;
    }
}

function reply(status, value) {
    return { status, body: JSON.stringify(value), headers: { 'Content-Type': 'application/json' } };
}

module.exports = { MucModel };
