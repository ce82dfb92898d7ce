'use strict';
// The body classes and the two size classes: constructor forms, the argument conventions of
// every method, empty objects, sizes as values, command parameters, and bodies shared with
// the messages they are added to.
const { describe, it, after } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const kalvexo = require('../..');
const { wrongClass } = require('./support/errors');

const {
  KXMessageBody, KXTextMessageBody, KXLocationMessageBody, KXFileMessageBody, KXImageSize, KXImageMessageBody,
  KXVoiceMessageBody, KXVideoSize, KXVideoMessageBody, KXCmdMessageBody, KXMessage, KXError,
} = kalvexo;

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kxnbodies-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const fileOf = (name, bytes) => {
  const p = path.join(dir, name);
  fs.writeFileSync(p, Buffer.alloc(bytes, 7));
  return p;
};
const picture = fileOf('picture.jpg', 1234);
const thumb = fileOf('thumb.jpg', 56);

const fileMethods = ['type', 'setDisplayName', 'displayName', 'setLocalPath', 'localPath', 'setRemotePath',
  'remotePath', 'setSecretKey', 'secretKey', 'setFileLength', 'fileLength', 'setDownloadStatus', 'downloadStatus'];

const methodsOf = (cls) => Object.getOwnPropertyNames(cls.prototype).filter((name) => name !== 'constructor');

describe('body classes', () => {
  it('define their methods in their fixed order', () => {
    const expected = [
      [KXMessageBody, ['type']],
      [KXTextMessageBody, ['type', 'text']],
      [KXLocationMessageBody, ['type', 'setLatitude', 'latitude', 'setLongitude', 'longitude', 'setAddress', 'address']],
      [KXFileMessageBody, fileMethods],
      [KXImageMessageBody, [...fileMethods, 'setThumbnailDisplayName', 'thumbnailDisplayName', 'setThumbnailLocalPath',
        'thumbnailLocalPath', 'setThumbnailRemotePath', 'thumbnailRemotePath', 'setThumbnailSecretKey',
        'thumbnailSecretKey', 'setThumbnailSize', 'thumbnailSize', 'setThumbnailFileLength', 'thumbnailFileLength',
        'setThumbnailDownloadStatus', 'thumbnailDownloadStatus', 'setSize', 'size']],
      [KXVoiceMessageBody, [...fileMethods, 'setDuration', 'duration']],
      [KXVideoMessageBody, [...fileMethods, 'setThumbnailLocalPath', 'thumbnailLocalPath', 'setThumbnailRemotePath',
        'thumbnailRemotePath', 'setThumbnailSecretKey', 'thumbnailSecretKey', 'setThumbnailDownloadStatus',
        'thumbnailDownloadStatus', 'setSize', 'size', 'setDuration', 'duration']],
      [KXCmdMessageBody, ['type', 'action', 'setAction', 'params', 'setParams']],
      [KXImageSize, ['width', 'height']],
      [KXVideoSize, ['width', 'height']],
    ];
    for (const [cls, methods] of expected) assert.deepStrictEqual(methodsOf(cls), methods, cls.name);
  });

  it('build from their arguments, treating a value of the wrong kind as missing', () => {
    // [class, arguments, readings (method → value), or null for an empty object]
    const cases = [
      [KXMessageBody, [], null],
      [KXMessageBody, ['text', 1], null],
      [KXTextMessageBody, [], null],
      [KXTextMessageBody, [5], null],
      [KXTextMessageBody, ['hello', 'extra'], { type: 0, text: 'hello' }],
      [KXLocationMessageBody, [1], null],
      [KXLocationMessageBody, [1, '2'], null],
      [KXLocationMessageBody, [1, 2], { type: 3, latitude: 1, longitude: 2, address: '' }],
      [KXLocationMessageBody, [1.5, -2.25, 'Main St 1', 'extra'], { latitude: 1.5, longitude: -2.25, address: 'Main St 1' }],
      [KXLocationMessageBody, [1, 2, 3], { address: '' }],
      [KXFileMessageBody, [], null],
      [KXFileMessageBody, [7], null],
      [KXFileMessageBody, [picture],
        { type: 5, displayName: 'picture.jpg', localPath: picture, fileLength: 1234, downloadStatus: 1, remotePath: '' }],
      [KXFileMessageBody, [picture, 4], { type: 4, fileLength: 1234 }],
      [KXFileMessageBody, [picture, '4'], { type: 5 }],
      [KXFileMessageBody, [path.join(dir, 'missing.bin')], { type: 5, fileLength: 0, downloadStatus: 1 }],
      [KXImageMessageBody, [], { type: 1, localPath: '', thumbnailLocalPath: '' }],
      [KXImageMessageBody, [picture, thumb], { type: 1, localPath: picture, thumbnailLocalPath: thumb,
        fileLength: 1234, thumbnailFileLength: 56, thumbnailDisplayName: 'thumb.jpg' }],
      [KXImageMessageBody, [5, thumb], { localPath: '', thumbnailLocalPath: thumb }],
      [KXVoiceMessageBody, [], { type: 4, localPath: '', duration: 0 }],
      [KXVoiceMessageBody, [picture], { duration: 0, fileLength: 1234 }],
      [KXVoiceMessageBody, [picture, 7.9], { duration: 7 }],
      [KXVoiceMessageBody, [picture, '7'], { duration: 0 }],
      [KXVideoMessageBody, [], { type: 2, localPath: '', thumbnailLocalPath: '', duration: 0 }],
      [KXVideoMessageBody, [picture, thumb], { localPath: picture, thumbnailLocalPath: thumb, duration: 0 }],
      [KXCmdMessageBody, [], null],
      [KXCmdMessageBody, [1], null],
      [KXCmdMessageBody, ['refresh'], { type: 6, action: 'refresh', params: [] }],
    ];
    for (const [cls, args, readings] of cases) {
      const body = new cls(...args);
      const label = `${cls.name}(${args.map(String).join(', ')})`;
      if (readings === null) {
        for (const method of methodsOf(cls).filter((m) => !m.startsWith('set'))) {
          assert.strictEqual(body[method](), undefined, `${label}.${method}`);
        }
        continue;
      }
      for (const [method, value] of Object.entries(readings)) {
        assert.deepStrictEqual(body[method](), value, `${label}.${method}`);
      }
    }
  });

  it('start their sizes at 0 by 0', () => {
    for (const body of [new KXImageMessageBody(), new KXImageMessageBody(picture, thumb)]) {
      for (const size of [body.size(), body.thumbnailSize()]) {
        assert.ok(size instanceof KXImageSize);
        assert.deepStrictEqual([size.width, size.height], [0, 0]);
      }
    }
    const video = new KXVideoMessageBody().size();
    assert.ok(video instanceof KXVideoSize);
    assert.deepStrictEqual([video.width, video.height], [0, 0]);
  });
});

describe('body setters', () => {
  // [make a body, setter, getter, good value, value read back, wrong values]
  const text = (make, name) => [make, `set${name}`, name[0].toLowerCase() + name.slice(1), 'new-value', 'new-value',
    [5, true, null, {}]];
  const file = () => new KXFileMessageBody(picture);
  const image = () => new KXImageMessageBody(picture, thumb);
  const video = () => new KXVideoMessageBody(picture, thumb);
  const voice = () => new KXVoiceMessageBody(picture, 3);
  const location = () => new KXLocationMessageBody(1, 2, 'a');
  const cases = [
    ...[file, image, video, voice].flatMap((make) => [
      text(make, 'DisplayName'), text(make, 'LocalPath'), text(make, 'RemotePath'), text(make, 'SecretKey'),
      [make, 'setFileLength', 'fileLength', 3.9, 3, ['4', true]],
      [make, 'setFileLength', 'fileLength', 2 ** 60 + 2 ** 8, 2 ** 60 + 2 ** 8, ['4']],
      [make, 'setDownloadStatus', 'downloadStatus', 2, 2, ['2', false]],
      [make, 'setDownloadStatus', 'downloadStatus', -1, 4294967295, ['0']],
    ]),
    text(image, 'ThumbnailDisplayName'), text(image, 'ThumbnailLocalPath'), text(image, 'ThumbnailRemotePath'),
    text(image, 'ThumbnailSecretKey'),
    [image, 'setThumbnailFileLength', 'thumbnailFileLength', 77.5, 77, ['7']],
    [image, 'setThumbnailDownloadStatus', 'thumbnailDownloadStatus', 3, 3, ['3']],
    text(video, 'ThumbnailLocalPath'), text(video, 'ThumbnailRemotePath'), text(video, 'ThumbnailSecretKey'),
    [video, 'setThumbnailDownloadStatus', 'thumbnailDownloadStatus', 0, 0, ['0', null]],
    [video, 'setDuration', 'duration', 12.9, 12, ['12']],
    [voice, 'setDuration', 'duration', -5, -5, ['1', true]],
    [location, 'setLatitude', 'latitude', 52.52, 52.52, ['52']],
    [location, 'setLongitude', 'longitude', -13.4, -13.4, [null]],
    text(location, 'Address'),
    [() => new KXCmdMessageBody('a'), 'setAction', 'action', 'b', 'b', [1]],
  ];

  it('take only a value of their kind; extra arguments are ignored', () => {
    for (const [make, setter, getter, good, expected, wrongs] of cases) {
      const body = make();
      const label = `${body.constructor.name}.${setter}`;
      const before = body[getter]();
      assert.strictEqual(body[setter](), undefined, label);
      for (const wrong of wrongs) assert.strictEqual(body[setter](wrong), undefined, label);
      assert.deepStrictEqual(body[getter](), before, `${label} took a wrong kind`);
      assert.strictEqual(body[setter](good, 'extra'), undefined, label);
      assert.strictEqual(body[getter](), expected, label);
    }
  });

  it('do nothing on an empty object', () => {
    for (const body of [new KXTextMessageBody(), new KXLocationMessageBody(), new KXFileMessageBody(),
      new KXCmdMessageBody()]) {
      for (const method of methodsOf(body.constructor).filter((m) => m.startsWith('set'))) {
        assert.strictEqual(body[method](method === 'setParams' ? [] : 1), undefined);
        assert.strictEqual(body[method]('x'), undefined);
      }
      assert.strictEqual(body.type(), undefined);
    }
  });

  it('take the length from the local file when the state becomes downloaded with no length', () => {
    const body = new KXFileMessageBody(path.join(dir, 'later.bin'));
    assert.strictEqual(body.fileLength(), 0);
    body.setLocalPath(fileOf('later.bin', 321));
    body.setDownloadStatus(0);
    assert.strictEqual(body.fileLength(), 0);
    body.setDownloadStatus(1);
    assert.strictEqual(body.fileLength(), 321);
    // A known length stays.
    body.setLocalPath(picture);
    body.setDownloadStatus(1);
    assert.strictEqual(body.fileLength(), 321);
  });

  it('refuse a method called on an object of another class', () => {
    const cases = [
      [KXTextMessageBody.prototype.text, new KXCmdMessageBody('a')],
      [KXImageMessageBody.prototype.thumbnailSize, new KXVideoMessageBody()],
      [KXFileMessageBody.prototype.localPath, new KXImageMessageBody()],
      [KXCmdMessageBody.prototype.setParams, {}],
    ];
    for (const [method, self] of cases) assert.throws(() => method.call(self, []), TypeError);
  });
});

describe('sizes', () => {
  it('read their numbers and nothing else', () => {
    const cases = [[[], 0, 0], [[640], 640, 0], [['640', 480], 0, 480], [[1.5, 2.5, 'extra'], 1.5, 2.5], [[null, NaN], 0, NaN]];
    for (const cls of [KXImageSize, KXVideoSize]) {
      for (const [args, width, height] of cases) {
        const size = new cls(...args);
        assert.deepStrictEqual([size.width, size.height], [width, height], `${cls.name}(${args})`);
      }
      const size = new cls(640, 480);
      size.width = '1';
      size.height = null;
      assert.deepStrictEqual([size.width, size.height], [640, 480]);
      size.width = 320.5;
      assert.strictEqual(size.width, 320.5);
      // Accessors of the class, not own properties of the object.
      assert.strictEqual(JSON.stringify(size), '{}');
      assert.deepStrictEqual(Object.keys(size), []);
    }
  });

  it('are copies: a body changes only through its setter', () => {
    const cases = [
      [new KXImageMessageBody(picture, thumb), 'size', 'setSize', KXImageSize],
      [new KXImageMessageBody(picture, thumb), 'thumbnailSize', 'setThumbnailSize', KXImageSize],
      [new KXVideoMessageBody(picture, thumb), 'size', 'setSize', KXVideoSize],
    ];
    for (const [body, getter, setter, cls] of cases) {
      const size = body[getter]();
      assert.notStrictEqual(body[getter](), size);
      size.width = 640;
      assert.strictEqual(body[getter]().width, 0, getter);
      body[setter](size);
      size.height = 480;
      assert.deepStrictEqual([body[getter]().width, body[getter]().height], [640, 0], getter);
      body[setter](new cls(1, 2), 'extra');
      assert.deepStrictEqual([body[getter]().width, body[getter]().height], [1, 2], getter);
    }
  });

  it('refuse what is no size of the body', () => {
    const cases = [
      [new KXImageMessageBody(), 'setSize', 'size', new KXVideoSize(9, 9), 'KXImageSize'],
      [new KXImageMessageBody(), 'setThumbnailSize', 'thumbnailSize', {}, 'KXImageSize'],
      [new KXVideoMessageBody(), 'setSize', 'size', new KXImageSize(9, 9), 'KXVideoSize'],
      [new KXVideoMessageBody(), 'setSize', 'size', new KXError(), 'KXVideoSize'],
    ];
    for (const [body, setter, getter, wrong, expected] of cases) {
      assert.throws(() => body[setter](wrong), wrongClass(expected));
      for (const kind of [undefined, 640, 'size']) assert.strictEqual(body[setter](kind), undefined);
      assert.strictEqual(body[getter]().width, 0);
    }
  });
});

describe('command parameters', () => {
  it('cross as ordered key and value pairs, repeated keys kept', () => {
    const body = new KXCmdMessageBody('sync');
    assert.deepStrictEqual(body.params(), []);
    const pairs = [{ key: 'k', value: '1' }, { key: 'k', value: '2' }, { key: 'a', value: '' }];
    body.setParams(pairs, 'extra');
    assert.deepStrictEqual(body.params(), pairs);
    assert.notStrictEqual(body.params(), body.params());
    for (const wrong of [{ 0: { key: 'x', value: 'y' }, length: 1 }, 'pairs', 5, undefined]) {
      body.setParams(wrong);
      assert.deepStrictEqual(body.params(), pairs);
    }
    body.setParams([]);
    assert.deepStrictEqual(body.params(), []);
  });

  it('are all read before the list changes: a pair without two strings throws and changes nothing', () => {
    const body = new KXCmdMessageBody('sync');
    const pairs = [{ key: 'k', value: 'v' }];
    body.setParams(pairs);
    const cases = [
      [{ key: 'a', value: 'b' }, 5],
      [{ key: 'a' }],
      [{ key: 1, value: 'b' }],
      [null],
      [{ key: 'a', get value() { throw new RangeError('no value'); } }],
    ];
    for (const list of cases) {
      assert.throws(() => body.setParams(list), (error) => error instanceof TypeError || error instanceof RangeError);
      assert.deepStrictEqual(body.params(), pairs);
    }
  });
});

describe('file bodies of another kind', () => {
  // A kind that names one of the other file classes gets a body of that class, so the engine
  // and the message's wrappers read it as what it is; a kind no file body can be counts as missing.
  it('are bodies of the class their kind names', () => {
    const cases = [
      [0, 5, KXFileMessageBody], [1, 1, KXImageMessageBody], [2, 2, KXVideoMessageBody], [3, 5, KXFileMessageBody],
      [4, 4, KXVoiceMessageBody], [5, 5, KXFileMessageBody], [6, 5, KXFileMessageBody],
    ];
    for (const [kind, reported, wrapper] of cases) {
      const body = new KXFileMessageBody(picture, kind);
      assert.strictEqual(body.type(), reported, `kind ${kind}`);
      assert.deepStrictEqual(methodsOf(body.constructor), fileMethods);
      const message = new KXMessage('a', 'b', body);
      const [out] = message.bodies();
      assert.ok(out instanceof wrapper, `kind ${kind} handed out as ${out && out.constructor.name}`);
      assert.strictEqual(out.localPath(), picture);
      if (out.duration) assert.strictEqual(out.duration(), 0);
      out.setRemotePath('https://files/1');
      assert.strictEqual(body.remotePath(), 'https://files/1');
    }
  });

  it('keep a kind outside the table, which a message hands out as an empty slot', () => {
    const body = new KXFileMessageBody(picture, 9);
    assert.strictEqual(body.type(), 9);
    const message = new KXMessage('a', 'b', new KXTextMessageBody('first'));
    message.addBody(body);
    message.addBody(new KXTextMessageBody('third'));
    const bodies = message.bodies();
    assert.strictEqual(bodies.length, 3);
    assert.strictEqual(bodies[0].text(), 'first');
    assert.ok(!(1 in bodies));
    assert.strictEqual(bodies[2].text(), 'third');
  });
});

describe('bodies and messages', () => {
  it('share one engine body', () => {
    const location = new KXLocationMessageBody(1, 2, 'old');
    const message = new KXMessage('a', 'b', location);
    location.setAddress('new');
    const [first] = message.bodies();
    const [second] = message.bodies();
    assert.notStrictEqual(first, second);
    assert.strictEqual(first.address(), 'new');
    second.setLatitude(9);
    assert.strictEqual(location.latitude(), 9);
    assert.strictEqual(first.latitude(), 9);
  });

  it('hand out a wrapper of each kind', () => {
    const made = [new KXTextMessageBody('t'), new KXImageMessageBody(picture, thumb), new KXVideoMessageBody(picture, thumb),
      new KXLocationMessageBody(1, 2), new KXVoiceMessageBody(picture, 4), new KXFileMessageBody(picture),
      new KXCmdMessageBody('c')];
    const message = new KXMessage('a', 'b', made[0]);
    for (const body of made.slice(1)) message.addBody(body);
    const out = message.bodies();
    assert.deepStrictEqual(out.map((b) => b.constructor.name), made.map((b) => b.constructor.name));
    assert.deepStrictEqual(out.map((b) => b.type()), [0, 1, 2, 3, 4, 5, 6]);
  });
});
