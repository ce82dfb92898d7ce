'use strict';
// "KXMucSetting", "KXMucSharedFile" and "KXGroup": construction rules, conversions, and groups
// fetched from the loopback REST service seen through the views.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert');
const { GroupWorld, err, kalvexo } = require('./support/groups');

const { KXMucSetting, KXMucSharedFile, KXGroup } = kalvexo;

const settingOf = (s) => [s.style(), s.maxUserCount(), s.inviteNeedConfirm(), s.extension()];
const fileOf = (f) => [f.fileId(), f.fileName(), f.fileOwner(), f.create(), f.fileSize()];
const EMPTY_SETTING = [undefined, undefined, undefined, undefined];

describe('KXMucSetting', () => {
  it('builds from style, maximum, invite flag and an optional extension', () => {
    const table = [
      [[2, 20, true], [2, 20, true, '']],
      [[2, 20, true, 'ext', 5], [2, 20, true, 'ext']],
      [[3, 0, false, ''], [3, 0, false, '']],
      [[2.9, -3.7, false], [2, -3, false, '']],
      [[-1, 2 ** 32 + 7, true], [4294967295, 7, true, '']],
      [[2, 20], EMPTY_SETTING],
      [[], EMPTY_SETTING],
      [['2', 20, true], EMPTY_SETTING],
      [[2, '20', true], EMPTY_SETTING],
      [[2, 20, 1], EMPTY_SETTING],
    ];
    for (const [args, expected] of table) {
      assert.deepStrictEqual(settingOf(new KXMucSetting(...args)), expected, JSON.stringify(args));
    }
  });

  it('throws the string conversion error for a fourth argument that is no string', () => {
    for (const fourth of [7, undefined, {}, Symbol('s')]) {
      assert.throws(() => new KXMucSetting(2, 20, true, fourth), Error, String(fourth));
    }
  });

  it('setters convert like the host, check no range and ignore wrong kinds', () => {
    const table = [
      ['setStyle', [-1], 0, 4294967295],
      ['setStyle', [9], 0, 9],
      ['setStyle', ['1'], 0, 0],
      ['setStyle', [], 0, 0],
      ['setMaxUserCount', [2.9], 1, 2],
      ['setMaxUserCount', [2 ** 32 + 5], 1, 5],
      ['setMaxUserCount', [NaN], 1, 0],
      ['setMaxUserCount', [true], 1, 10],
      ['setInviteNeedConfirm', [true], 2, true],
      ['setInviteNeedConfirm', [1], 2, false],
      ['setExtension', [5], 3, 'old'],
      ['setExtension', [''], 3, ''],
      ['setExtension', ['new', 'extra'], 3, 'new'],
    ];
    for (const [method, args, field, expected] of table) {
      const setting = new KXMucSetting(0, 10, false, 'old');
      assert.strictEqual(setting[method](...args), undefined);
      assert.strictEqual(settingOf(setting)[field], expected, `${method}(${args.map(String)})`);
    }
  });

  it('an empty setting ignores every setter', () => {
    const empty = new KXMucSetting(2, 20);
    for (const [method, value] of [['setStyle', 1], ['setMaxUserCount', 3], ['setInviteNeedConfirm', true], ['setExtension', 'x']]) {
      assert.strictEqual(empty[method](value), undefined);
    }
    assert.deepStrictEqual(settingOf(empty), EMPTY_SETTING);
  });
});

describe('KXMucSharedFile', () => {
  it('builds from three strings, a time and an optional size, read back unsigned', () => {
    const EMPTY = [undefined, undefined, undefined, undefined, undefined];
    const table = [
      [['id', 'name', 'owner', 15], ['id', 'name', 'owner', 15, 0]],
      [['id', 'name', 'owner', 15, 'x'], ['id', 'name', 'owner', 15, 0]],
      [['id', 'name', 'owner', 15, 12, 'extra'], ['id', 'name', 'owner', 15, 12]],
      [['id', 'name', 'owner', 2 ** 40, 2 ** 33], ['id', 'name', 'owner', 2 ** 40, 2 ** 33]],
      // -1 as 64 unsigned bits, as the nearest double.
      [['id', 'name', 'owner', -1, -1], ['id', 'name', 'owner', 18446744073709551615, 18446744073709551615]],
      [['id', 'name', 'owner'], EMPTY],
      [[1, 'name', 'owner', 15], EMPTY],
      [['id', 'name', 'owner', '15'], EMPTY],
    ];
    for (const [args, expected] of table) {
      assert.deepStrictEqual(fileOf(new KXMucSharedFile(...args)), expected, JSON.stringify(args));
    }
  });
});

describe('KXGroup', () => {
  const methods = ['groupId', 'groupSubject', 'groupDescription', 'groupOwner', 'groupSetting', 'groupMembersCount',
    'groupMemberType', 'isPushEnabled', 'isMessageBlocked', 'groupMembers', 'groupBans', 'groupAdmins', 'groupMutes',
    'groupSharedFiles', 'groupAnnouncement'];

  it('one built by JavaScript is empty: every method answers undefined', () => {
    for (const group of [new KXGroup(), new KXGroup('g1', 5)]) {
      for (const method of methods) assert.strictEqual(group[method](), undefined, method);
    }
  });

  describe('over records of the loopback service', () => {
    const world = new GroupWorld();
    let manager;
    let id;
    const groupPath = () => `/org/app/chatgroups/${id}`;
    const details = (fields) => ({
      path: groupPath(), method: 'GET',
      body: JSON.stringify({ data: [Object.assign({ id, name: 'team', description: 'about', owner: 'alice', roles: [], permission: 'owner', maxusers: 30, affiliations_count: 3, custom: 'c' }, fields)] }),
    });

    before(async () => {
      await world.start();
      await world.reset();
      manager = world.user('alice').getGroupManager();
      const error = err();
      id = manager.createGroup('team', 'about', '', new KXMucSetting(1, 30, false, 'c'), [], error).groupId();
      assert.strictEqual(error.errorCode, 0, error.description);
    });
    after(() => world.stop());

    function fetch(fields) {
      return world.reply(details(fields)).then(() => {
        const error = err();
        const group = manager.fetchGroupSpecification(id, error);
        assert.strictEqual(error.errorCode, 0, error.description);
        return group;
      });
    }

    it('reads texts, counts and roles at the moment of the call', async () => {
      const group = await fetch({ roles: [{ admin: 'zed' }, { admin: 'amy' }], affiliations_count: -4, permission: 'none' });
      assert.deepStrictEqual(
        [group.groupId(), group.groupSubject(), group.groupDescription(), group.groupOwner()], [id, 'team', 'about', 'alice']);
      assert.strictEqual(group.groupMembersCount(), 0, 'a negative stored count reads 0');
      assert.strictEqual(group.groupMemberType(), -1);
      assert.deepStrictEqual(group.groupAdmins(), ['amy', 'zed']);
      assert.deepStrictEqual([group.groupBans(), group.groupAnnouncement()], [[], '']);
      const again = await fetch({ name: 'renamed', affiliations_count: 7, permission: 'member' });
      assert.notStrictEqual(again, group);
      assert.deepStrictEqual([group.groupSubject(), group.groupMembersCount(), group.groupMemberType()], ['renamed', 7, 0],
        'both objects view the one record');
    });

    it('lists mutes by name and shared files newest first', async () => {
      await world.reply({ path: `${groupPath()}/mute`, body: JSON.stringify({ data: [{ user: 'b', expire: 5 }, { user: 'a', expire: 9 }] }) });
      const error = err();
      manager.fetchGroupMutes(id, 1, 10, error);
      assert.strictEqual(error.errorCode, 0, error.description);
      const file = (fileId, created) => ({ file_id: fileId, file_name: fileId + '.txt', file_owner: 'bob', created, file_size: created * 10 });
      await world.reply({ path: `${groupPath()}/share_files`, body: JSON.stringify({ data: [file('f3', 3), file('f9', 9), file('f5', 5)] }) });
      manager.fetchGroupSharedFiles(id, 1, 10, error);
      assert.strictEqual(error.errorCode, 0, error.description);

      const group = manager.groupWithId(id);
      assert.deepStrictEqual(group.groupMutes(), [{ key: 'a', value: 9 }, { key: 'b', value: 5 }]);
      assert.deepStrictEqual(Object.keys(group.groupMutes()[0]), ['key', 'value']);
      const files = group.groupSharedFiles();
      assert.ok(files.every((f) => f instanceof KXMucSharedFile));
      assert.deepStrictEqual(files.map(fileOf), [
        ['f9', 'f9.txt', 'bob', 9, 90], ['f5', 'f5.txt', 'bob', 5, 50], ['f3', 'f3.txt', 'bob', 3, 30]]);
      assert.notStrictEqual(group.groupSharedFiles()[0], files[0], 'each call builds new objects');
    });

    it('hands out the group\'s own setting until a refetch gives it a new one', async () => {
      const group = await fetch({ maxusers: 30, custom: 'first' });
      const setting = group.groupSetting();
      assert.ok(setting instanceof KXMucSetting);
      assert.notStrictEqual(group.groupSetting(), setting);
      setting.setMaxUserCount(77);
      setting.setExtension('changed');
      assert.deepStrictEqual([group.groupSetting().maxUserCount(), group.groupSetting().extension()], [77, 'changed']);

      await fetch({ maxusers: 45, custom: 'second' });
      assert.deepStrictEqual([setting.maxUserCount(), setting.extension()], [77, 'changed'], 'the old setting is kept');
      assert.deepStrictEqual([group.groupSetting().maxUserCount(), group.groupSetting().extension()], [45, 'second']);
    });

    it('a group without a setting hands out an empty setting object', () => {
      const bare = manager.groupWithId('never-seen');
      assert.strictEqual(bare.groupId(), 'never-seen');
      const setting = bare.groupSetting();
      assert.ok(setting instanceof KXMucSetting);
      assert.deepStrictEqual(settingOf(setting), EMPTY_SETTING);
      assert.deepStrictEqual(
        [bare.groupMembers(), bare.groupBans(), bare.groupAdmins(), bare.groupMutes(), bare.groupSharedFiles()],
        [[], [], [], [], []]);
    });
  });
});
