'use strict';
// A small model of the service's chat rooms for the loopback chat server (chat-server.js): it
// answers the chat-room REST endpoints from its own state and pushes the room notifications that
// the service sends over the Virlo stream. Node's standard library only.
//
// Switched on with the chat server's POST /__control/chatroom-model {"on":true}; the chat server's
// control port then hands every request outside /__control/ to handle(). The loopback HTTP
// service forwards its unscripted requests there (its POST /__control/forward), so queued replies
// come before the model. Reset with the chat server.
//
// State: rooms by id {id, name, description, owner, admins, mutes (name -> expiry), blocks,
// announcement, maxusers, custom}; a room's members (owner and admins among them) are the chat
// server's group of that id (its /__control/group), so routed CHATROOM messages reach them. The
// actor of a request is the user of its token: "Authorization: Bearer tok-<name>". Names are
// lower-cased. Every state change is recorded in the log: {"op", "room", "actor", "users"}.
//
// Endpoints, below /<org>/<app>/chatrooms (answers {"data":..} as the service gives them):
//   POST   ""                     create {name, description, maxusers, members, custom}; the actor
//                                 owns it and is its first member
//   GET    ""                     rooms by page (pagenum, pagesize) or cursor (limit, cursor)
//   GET    /<id>                  details with the actor's "permission"
//   PUT    /<id>                  {name | description | custom} or {newowner}
//   DELETE /<id>                  destroy
//   GET    /<id>/roles            the admins, "online" when members
//   GET    /<id>/users            members by cursor (limit, cursor)
//   DELETE /<id>/users/<a,b>      remove members
//   POST   /<id>/admin            {newadmin};  DELETE /<id>/admin/<name>
//   GET|POST /<id>/mute           page of mutes; {usernames, mute_duration}
//   DELETE /<id>/mute/<a,b>       unmute
//   GET|POST /<id>/blocks/users   page of the blacklist; {usernames} (blocked members leave)
//   DELETE /<id>/blocks/users/<a,b> unblock
//   GET|POST /<id>/announcement   {announcement}
//   POST   /<id>/apply            join (full room: 403)
//   DELETE /<id>/quit             leave
// Notifications (MUC metas, is_chatroom set, from the actor unless said otherwise):
//   join: PRESENCE to the other members, JOIN to the actor's connections; quit: ABSENCE to the
//   others, LEAVE to the actor; removal and block: KICK naming the removed user, to that user;
//   destroy: DESTROY to the members; new owner, admin changes, mutes, announcements: ASSIGN_OWNER,
//   ADD_ADMIN, REMOVE_ADMIN, ADD_MUTE, REMOVE_MUTE, UPDATE_ANNOUNCEMENT / DELETE_ANNOUNCEMENT to
//   the members, naming their users in "to".

class ModelError extends Error {
    constructor(status, error, description) {
        super(description || error);
        this.status = status;
        this.error = error;
    }
}

class ChatroomModel {
    constructor(server) {
        this.server = server;
        this.reset();
    }

    reset() {
        this.on = false;
        this.rooms = new Map();
        this.log = [];
        this.nextRoom = 1;
        this.nextMeta = 900000;
    }

    state() {
        return {
            on: this.on,
            rooms: [...this.rooms.values()].map((room) => ({
                id: room.id,
                name: room.name,
                owner: room.owner,
                admins: [...room.admins],
                members: this.members(room.id),
                mutes: Object.fromEntries(room.mutes),
                blocks: [...room.blocks],
                announcement: room.announcement,
            })),
            log: this.log,
        };
    }

    members(id) {
        return this.server.groups.get(id.toLowerCase()) || [];
    }

    setMembers(id, names) {
        this.server.groups.set(id.toLowerCase(), [...new Set(names)]);
    }

    record(op, room, actor, users) {
        this.log.push({ op, room, actor, users: users || [] });
    }

    // {status, body} for one REST request.
    handle(method, url, headers, bodyText) {
        try {
            const auth = String(headers.authorization || '');
            const match = /^Bearer tok-(.+)$/.exec(auth);
            if (!match) throw new ModelError(401, 'unauthorized', 'no token');
            const actor = match[1].toLowerCase();
            const body = bodyText && bodyText.trim() ? JSON.parse(bodyText) : {};
            const parts = url.pathname.split('/').filter((p) => p.length > 0).map(decodeURIComponent);
            // <org>/<app>/chatrooms[/<id>[/<tail>...]]
            if (parts.length < 3 || parts[2] !== 'chatrooms') throw new ModelError(404, 'not_found', 'unknown path');
            const id = parts[3];
            const tail = parts.slice(4);
            const data = this.route(method, id, tail, url.searchParams, body, actor);
            return { status: 200, body: Object.assign({ action: method.toLowerCase() }, data) };
        } catch (e) {
            if (e instanceof ModelError) {
                return { status: e.status, body: { error: e.error, error_description: e.message } };
            }
            return { status: 400, body: { error: 'bad_request', error_description: String(e.message || e) } };
        }
    }

    room(id) {
        const room = this.rooms.get(id);
        if (!room) throw new ModelError(404, 'service_resource_not_found', 'chat room ' + id + ' not found');
        return room;
    }

    requireAdmin(room, actor) {
        if (room.owner !== actor && !room.admins.has(actor)) throw new ModelError(403, 'forbidden_op', 'no permission');
    }

    requireOwner(room, actor) {
        if (room.owner !== actor) throw new ModelError(403, 'forbidden_op', 'no permission');
    }

    permission(room, actor) {
        if (room.owner === actor) return 'owner';
        if (room.admins.has(actor)) return 'admin';
        if (this.members(room.id).includes(actor)) return 'member';
        return 'none';
    }

    route(method, id, tail, query, body, actor) {
        const key = method + ' ' + (id === undefined ? '' : '<id>') + tail.map((t, i) => (i === 0 ? '/' + t : '/<x>')).join('');
        if (key === 'POST ') return this.create(body, actor);
        if (key === 'GET ') return this.list(query);
        const room = this.room(id);
        const names = (text) => String(text || '').split(',').filter((n) => n).map((n) => n.toLowerCase());
        switch (key) {
            case 'GET <id>':
                return { data: [this.details(room, actor)] };
            case 'PUT <id>':
                return this.change(room, body, actor);
            case 'DELETE <id>':
                return this.destroy(room, actor);
            case 'GET <id>/roles':
                return {
                    data: [...room.admins].map((a) => ({ role: 'admin', username: a, online: this.members(room.id).includes(a) })),
                };
            case 'GET <id>/users':
                return this.byCursor(this.members(room.id), query);
            case 'DELETE <id>/users/<x>':
                return this.remove(room, names(tail[1]), actor, 'remove');
            case 'POST <id>/admin':
                return this.addAdmin(room, String(body.newadmin || '').toLowerCase(), actor);
            case 'DELETE <id>/admin/<x>':
                return this.removeAdmin(room, tail[1].toLowerCase(), actor);
            case 'GET <id>/mute':
                return { data: this.byPage([...room.mutes].map(([user, expire]) => ({ user, expire })), query) };
            case 'POST <id>/mute':
                return this.mute(room, (body.usernames || []).map((n) => String(n).toLowerCase()), Number(body.mute_duration), actor);
            case 'DELETE <id>/mute/<x>':
                return this.unmute(room, names(tail[1]), actor);
            case 'GET <id>/blocks/<x>':
                return { data: this.byPage([...room.blocks], query) };
            case 'POST <id>/blocks/<x>':
                return this.block(room, (body.usernames || []).map((n) => String(n).toLowerCase()), actor);
            case 'DELETE <id>/blocks/<x>/<x>':
                return this.unblock(room, names(tail[2]), actor);
            case 'GET <id>/announcement':
                return { data: { announcement: room.announcement } };
            case 'POST <id>/announcement':
                return this.announce(room, String(body.announcement || ''), actor);
            case 'POST <id>/apply':
                return this.join(room, actor);
            case 'DELETE <id>/quit':
                return this.quit(room, actor);
            default:
                throw new ModelError(404, 'not_found', 'unknown endpoint ' + key);
        }
    }

    // ---- reads ----------------------------------------------------------------------------------

    details(room, actor) {
        return {
            id: room.id,
            name: room.name,
            description: room.description,
            owner: room.owner,
            permission: this.permission(room, actor),
            affiliations_count: this.members(room.id).length,
            maxusers: room.maxusers,
            custom: room.custom,
            public: true,
            roles: [{ owner: room.owner }, ...[...room.admins].map((a) => ({ admin: a }))],
        };
    }

    list(query) {
        const rooms = [...this.rooms.values()].map((room) => ({
            id: room.id,
            name: room.name,
            owner: room.owner,
            affiliations_count: this.members(room.id).length,
        }));
        if (query.has('limit')) {
            const page = this.byCursor(rooms, query);
            return page;
        }
        return { data: this.byPage(rooms, query), count: rooms.length };
    }

    byPage(items, query) {
        const num = Number(query.get('pagenum') || 0);
        const size = Number(query.get('pagesize') || 0);
        if (num <= 0 || size <= 0) return items;
        return items.slice((num - 1) * size, num * size);
    }

    byCursor(items, query) {
        const limit = Number(query.get('limit') || 0) || items.length;
        const start = Number(query.get('cursor') || 0) || 0;
        const page = { data: items.slice(start, start + limit) };
        if (start + limit < items.length) page.cursor = String(start + limit);
        return page;
    }

    // ---- changes --------------------------------------------------------------------------------

    create(body, actor) {
        const id = 'room' + this.nextRoom++;
        this.rooms.set(id, {
            id,
            name: String(body.name || ''),
            description: String(body.description || ''),
            owner: actor,
            admins: new Set(),
            mutes: new Map(),
            blocks: new Set(),
            announcement: '',
            maxusers: Number(body.maxusers) > 0 ? Number(body.maxusers) : 200,
            custom: String(body.custom || ''),
        });
        const invited = (body.members || []).map((n) => String(n).toLowerCase());
        this.setMembers(id, [actor, ...invited]);
        this.record('create', id, actor, invited);
        return { data: { id } };
    }

    change(room, body, actor) {
        if (body.newowner !== undefined) {
            this.requireOwner(room, actor);
            const next = String(body.newowner).toLowerCase();
            if (!this.members(room.id).includes(next)) throw new ModelError(403, 'forbidden_op', 'not a member');
            room.admins.delete(next);
            room.owner = next;
            this.record('owner', room.id, actor, [next]);
            this.notifyMembers(room, 'ASSIGN_OWNER', actor, [next]);
            return { data: { newowner: true } };
        }
        this.requireAdmin(room, actor);
        const data = {};
        for (const [key, field] of [['name', 'name'], ['description', 'description'], ['custom', 'custom']]) {
            if (body[key] !== undefined) {
                room[field] = String(body[key]);
                data[key] = true;
            }
        }
        this.record('update', room.id, actor);
        return { data };
    }

    destroy(room, actor) {
        this.requireOwner(room, actor);
        this.notifyMembers(room, 'DESTROY', actor, []);
        this.rooms.delete(room.id);
        this.server.groups.delete(room.id.toLowerCase());
        this.record('destroy', room.id, actor);
        return { data: { id: room.id, success: true } };
    }

    remove(room, users, actor, op) {
        this.requireAdmin(room, actor);
        const data = [];
        for (const user of users) {
            const present = this.members(room.id).includes(user) && user !== room.owner;
            data.push({ result: present, user });
            if (!present) continue;
            room.admins.delete(user);
            this.setMembers(room.id, this.members(room.id).filter((m) => m !== user));
            this.push(user, room, 'KICK', actor, [user]);
        }
        this.record(op, room.id, actor, users);
        return { data };
    }

    addAdmin(room, user, actor) {
        this.requireOwner(room, actor);
        if (!this.members(room.id).includes(user)) throw new ModelError(403, 'forbidden_op', 'not a member');
        room.admins.add(user);
        this.record('admin+', room.id, actor, [user]);
        this.notifyMembers(room, 'ADD_ADMIN', actor, [user]);
        return { data: { newadmin: user } };
    }

    removeAdmin(room, user, actor) {
        this.requireOwner(room, actor);
        if (!room.admins.delete(user)) throw new ModelError(403, 'forbidden_op', 'not an admin');
        this.record('admin-', room.id, actor, [user]);
        this.notifyMembers(room, 'REMOVE_ADMIN', actor, [user]);
        return { data: { result: 'success', oldadmin: user } };
    }

    mute(room, users, duration, actor) {
        this.requireAdmin(room, actor);
        const expire = duration < 0 ? -1 : Date.now() + duration;
        for (const user of users) room.mutes.set(user, expire);
        this.record('mute', room.id, actor, users);
        this.notifyMembers(room, 'ADD_MUTE', actor, users);
        return { data: users.map((user) => ({ result: true, user, expire })) };
    }

    unmute(room, users, actor) {
        this.requireAdmin(room, actor);
        for (const user of users) room.mutes.delete(user);
        this.record('unmute', room.id, actor, users);
        this.notifyMembers(room, 'REMOVE_MUTE', actor, users);
        return { data: users.map((user) => ({ result: true, user })) };
    }

    block(room, users, actor) {
        for (const user of users) room.blocks.add(user);
        const answer = this.remove(room, users.filter((u) => this.members(room.id).includes(u)), actor, 'block');
        return { data: users.map((user) => ({ result: true, user })), removed: answer.data };
    }

    unblock(room, users, actor) {
        this.requireAdmin(room, actor);
        for (const user of users) room.blocks.delete(user);
        this.record('unblock', room.id, actor, users);
        return { data: users.map((user) => ({ result: true, user })) };
    }

    announce(room, text, actor) {
        this.requireAdmin(room, actor);
        room.announcement = text;
        this.record('announcement', room.id, actor);
        if (text) this.notifyMembers(room, 'UPDATE_ANNOUNCEMENT', actor, [], text);
        else this.notifyMembers(room, 'DELETE_ANNOUNCEMENT', actor, []);
        return { data: { result: true } };
    }

    join(room, actor) {
        if (room.blocks.has(actor)) throw new ModelError(403, 'forbidden_op', 'blocked');
        const members = this.members(room.id);
        if (!members.includes(actor)) {
            if (members.length >= room.maxusers) throw new ModelError(403, 'forbidden_op', 'the room is full');
            this.setMembers(room.id, [...members, actor]);
        }
        this.record('join', room.id, actor);
        for (const member of members) if (member !== actor) this.push(member, room, 'PRESENCE', actor, []);
        this.push(actor, room, 'JOIN', actor, []);
        return { data: { result: true, id: room.id } };
    }

    quit(room, actor) {
        if (room.owner === actor) throw new ModelError(403, 'forbidden_op', 'the owner cannot quit');
        const members = this.members(room.id);
        if (!members.includes(actor)) throw new ModelError(403, 'forbidden_op', 'not a member');
        room.admins.delete(actor);
        this.setMembers(room.id, members.filter((m) => m !== actor));
        this.record('quit', room.id, actor);
        for (const member of members) if (member !== actor) this.push(member, room, 'ABSENCE', actor, []);
        this.push(actor, room, 'LEAVE', actor, []);
        return { data: { result: true } };
    }

    // ---- notifications ---------------------------------------------------------------------------

    notifyMembers(room, operation, actor, targets, reason) {
        for (const member of this.members(room.id)) this.push(member, room, operation, actor, targets, reason);
    }

    // One MUC meta to every open connection of the user.
    push(user, room, operation, actor, targets, reason) {
        const address = (name) => ({ name });
        const body = {
            muc_id: address(room.id),
            operation,
            from: address(actor),
            to: targets.map(address),
            is_chatroom: true,
        };
        if (reason) body.reason = reason;
        for (const conn of this.server.connectionsOf(user)) {
            const meta = { id: String(this.nextMeta++), from: address(actor), to: address(user), ns: 'MUC', body };
            this.server.send(conn, 'SYNC', { metas: [meta] });
        }
    }
}

module.exports = { ChatroomModel };
