import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { network, reply, watch, fixture } from './net-stub.js';
import { photoCache, photosFor, commonsQuery, toPhotos, strip, fileTitle, COMMONS } from '../../web/src/services/photos.js';
import { COMMONS_API, WIKIDATA_API } from '../../web/src/core/config.js';

let net;
beforeEach(() => photoCache.clear());
afterEach(() => net?.restore());

const FIXED =
  'action=query&format=json&origin=*&prop=imageinfo%7Ccoordinates&iiprop=url%7Cextmetadata%7Csize' +
  '&iiurlwidth=640&iiextmetadatafilter=Artist%7CLicenseShortName';

// The Sparrenburg as the place database gives it.
const sparrenburg = () => ({
  id: 'w24981342',
  lat: 52.0136,
  lon: 8.5279,
  cat: 'architektur',
  tags: { name: 'Sparrenburg', historic: 'castle', wikidata: 'Q1395556', wikimedia_commons: 'Category:Sparrenburg' },
});

const params = (call) => new URL(call.url).searchParams;
const archiveCalls = () => net.calls.filter((c) => c.url.startsWith(COMMONS_API));
const kind = (call) => params(call).get('generator') ?? 'titles';

describe('strip', () => {
  const cases = [
    [undefined, ''],
    [null, ''],
    ['  Jane\u00a0Roe\n ', 'Jane Roe'],
    ['<a href="//commons.wikimedia.org/wiki/User:X" title="User:X">X</a> (<i>talk</i>)', 'X (talk)'],
    ['Tom &amp; Jerry', 'Tom & Jerry'],
    ['<a href="//commons.wikimedia.org/wiki/User:R">Rama</a> &amp; Mus&eacute;e Bolo', 'Rama & Musée Bolo'],
    ['O&#39;Neil &#x2013; &quot;Bar&quot;', 'O\'Neil – "Bar"'],
    ['Jane&nbsp;&nbsp;Roe', 'Jane Roe'],
    ['&lt;img src=x onerror=alert(1)&gt;', '<img src=x onerror=alert(1)>'], // text, never markup
    ['&amp;lt;b&amp;gt;', '&lt;b&gt;'], // decoded once
    ['AT&T &amp', 'AT&T &'],
    ['a < b', 'a < b'],
    ['<span\nclass="x">über\t\tall</span>', 'über all'],
    [42, '42'],
  ];
  for (const [input, want] of cases) test(JSON.stringify(input), () => assert.equal(strip(input), want));
});

describe('fileTitle: a file name as the archive titles its page', () => {
  const cases = [
    ['File:Sparrenburg Turm.jpg', 'File:Sparrenburg Turm.jpg'],
    ['File:Sparrenburg_Turm.jpg', 'File:Sparrenburg Turm.jpg'],
    ['file:sparrenburg_Turm.jpg', 'File:Sparrenburg Turm.jpg'],
    ['FILE: __Sparrenburg__Turm.jpg_ ', 'File:Sparrenburg Turm.jpg'],
    ['Image:Turm.jpg', 'File:Turm.jpg'],
    ['übersicht.jpg', 'File:Übersicht.jpg'],
    ['ßtraße.jpg', 'File:ßtraße.jpg'],
    ['File:', ''],
    ['', ''],
    [undefined, ''],
  ];
  for (const [input, want] of cases) test(JSON.stringify(input), () => assert.equal(fileTitle(input), want));
});

describe('toPhotos', () => {
  const info = (over = {}) => ({
    thumburl: 'https://upload.wikimedia.org/wikipedia/commons/thumb/1/12/A.jpg/640px-A.jpg',
    descriptionurl: 'https://commons.wikimedia.org/wiki/File:A.jpg',
    width: 1000,
    height: 800,
    extmetadata: {},
    ...over,
  });

  test('builds records in ascending page-id order', () => {
    const pages = fixture('commons-geosearch-sparrenburg.json').query.pages;
    const got = toPhotos(pages);
    const ids = Object.keys(pages).map(Number).sort((a, b) => a - b);
    assert.deepEqual(got.map((p) => p.title), ids.map((k) => pages[k].title).filter((t) =>
      !/\.(gif|ogg)$/.test(t) && !/ohne Vorschau/.test(t)));
    assert.deepEqual(got[0], {
      title: 'File:Bielefeld Sparrenburg 2019.jpg',
      thumb: pages[81723451].imageinfo[0].thumburl,
      big: pages[81723451].imageinfo[0].responsiveUrls['2'],
      page: 'https://commons.wikimedia.org/wiki/File:Bielefeld_Sparrenburg_2019.jpg',
      author: 'Tsungam',
      lic: 'CC BY-SA 4.0',
      dist: 41.2,
      w: 4000,
      h: 2667,
      first: false,
    });
    const kasematten = got.find((p) => p.title.includes('Kasematten'));
    assert.equal(kasematten.author, '');
    assert.equal(kasematten.lic, '');
    assert.equal(got.find((p) => p.title.includes('Blick')).dist, null);
  });

  test('numeric page-id order, not text order', () => {
    const got = toPhotos({ 200: { title: 'File:B.jpg', imageinfo: [info()] }, 30: { title: 'File:A.jpg', imageinfo: [info()] } });
    assert.deepEqual(got.map((p) => p.title), ['File:A.jpg', 'File:B.jpg']);
  });

  test('only photo file types', () => {
    const titles = ['a.jpg', 'b.JPEG', 'c.png', 'd.webp', 'e.tif', 'f.TIFF', 'g.svg', 'h.gif', 'i.ogg', 'j.webm', 'k.pdf', 'l.jpg.svg', 'm.djvu'];
    const pages = Object.fromEntries(titles.map((t, i) => [i + 1, { title: 'File:' + t, imageinfo: [info()] }]));
    assert.deepEqual(toPhotos(pages).map((p) => p.title.slice(5)), titles.slice(0, 6));
  });

  test('large version: responsive entry "2", else the thumbnail at 1600 px, else the thumbnail', () => {
    const thumb = info().thumburl;
    const cases = [
      [{ responsiveUrls: { 1.5: 'https://u.test/960px-A.jpg', 2: 'https://u.test/1280px-A.jpg' } }, 'https://u.test/1280px-A.jpg'],
      [{ responsiveUrls: { 1.5: 'https://u.test/960px-A.jpg' } }, thumb.replace('/640px-', '/1600px-')],
      [{}, 'https://upload.wikimedia.org/wikipedia/commons/thumb/1/12/A.jpg/1600px-A.jpg'],
      [{ thumburl: 'https://upload.wikimedia.org/wikipedia/commons/1/12/A.jpg' }, 'https://upload.wikimedia.org/wikipedia/commons/1/12/A.jpg'],
    ];
    for (const [over, big] of cases) {
      assert.equal(toPhotos({ 1: { title: 'File:A.jpg', imageinfo: [info(over)] } })[0].big, big);
    }
  });

  test('author is plain text cut to 80 code units, licence is not cut', () => {
    const long = 'Fotograf '.repeat(22).trim(); // 197 characters
    const meta = { Artist: { value: `<a href="//x">${long}</a>` }, LicenseShortName: { value: 'L'.repeat(120) } };
    const [p] = toPhotos({ 1: { title: 'File:A.jpg', imageinfo: [info({ extmetadata: meta })] } });
    assert.equal(p.author, long.slice(0, 80));
    assert.equal(p.lic.length, 120);
  });

  test('first for an own name in the archive’s spelling only', () => {
    const pages = { 1: { title: 'File:A b.jpg', imageinfo: [info()] }, 2: { title: 'File:C.jpg', imageinfo: [info()] } };
    assert.deepEqual(toPhotos(pages, ['File:A b.jpg']).map((p) => p.first), [true, false]);
    assert.deepEqual(toPhotos(pages, ['File:C.jpeg', 'File:Ab.jpg']).map((p) => p.first), [false, false]);
    assert.deepEqual(toPhotos(pages).map((p) => p.first), [false, false]);
  });

  test('skips pages without image info or thumbnail, and addresses that are not https', () => {
    const pages = {
      1: { title: 'File:A.jpg' },
      2: { title: 'File:B.jpg', imageinfo: [] },
      3: { title: 'File:C.jpg', imageinfo: [info({ thumburl: undefined })] },
      4: { title: 'File:D.jpg', imageinfo: [info({ thumburl: 'javascript:alert(1)//640px-D.jpg' })] },
      5: { title: 'File:E.jpg', imageinfo: [info({ descriptionurl: 'javascript:alert(1)', responsiveUrls: { 2: 'data:x' } })] },
    };
    const got = toPhotos(pages);
    assert.deepEqual(got.map((p) => p.title), ['File:E.jpg']);
    assert.equal(got[0].page, '');
    assert.equal(got[0].big, info().thumburl.replace('/640px-', '/1600px-'));
  });

  test('no pages, no photos', () => {
    assert.deepEqual(toPhotos(undefined), []);
    assert.deepEqual(toPhotos({}), []);
  });
});

describe('commonsQuery', () => {
  test('sends the fixed photo keys, then the given ones, form-encoded', async () => {
    net = network({ [COMMONS_API]: reply.json(fixture('commons-category-sparrenburg.json')) });
    const pages = await commonsQuery({ generator: 'categorymembers', gcmtitle: 'Category:Sparrenburg (Bielefeld)', gcmtype: 'file' });
    assert.equal(COMMONS, COMMONS_API);
    assert.equal(
      net.calls[0].url,
      COMMONS_API + '?' + FIXED + '&generator=categorymembers&gcmtitle=Category%3ASparrenburg+%28Bielefeld%29&gcmtype=file',
    );
    assert.deepEqual(Object.keys(pages), ['4011234', '4011235', '4011236', '7720001']);
  });

  test('an answer without query has no pages', async () => {
    net = network({ [COMMONS_API]: reply.json({ batchcomplete: '' }) });
    assert.deepEqual(await commonsQuery({ titles: 'File:A.jpg' }), {});
  });

  test('an answer reporting an error fails', async () => {
    net = network({ [COMMONS_API]: reply.json({ error: { code: 'ratelimited', info: 'too many' } }) });
    await assert.rejects(commonsQuery({ titles: 'File:A.jpg' }));
  });

  test('gives up after 15 s', async () => {
    net = network({ [COMMONS_API]: reply.hang() });
    const w = watch(commonsQuery({ titles: 'File:A.jpg' }));
    await net.advance(14999, 1000);
    assert.equal(w.done, false);
    await net.advance(1);
    assert.equal(w.error?.name, 'AbortError');
    assert.equal(net.live.size, 0);
  });
});

describe('photosFor', () => {
  const archive = (over = {}) => (call) => {
    const k = kind(call);
    const r = over[k] ?? {
      titles: reply.json(fixture('commons-titles-sparrenburg.json')),
      categorymembers: reply.json(fixture('commons-category-sparrenburg.json')),
      geosearch: reply.json(fixture('commons-geosearch-sparrenburg.json')),
    }[k];
    return r(call);
  };

  test('own files first, then by distance; duplicates, small images and drawings left out', async () => {
    net = network({ [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json')), [COMMONS_API]: archive() });
    const list = await photosFor(sparrenburg());
    assert.deepEqual(list.map((p) => p.title), [
      'File:Sparrenburg Bielefeld Luftbild.jpg', // own (Wikidata), lower page id
      'File:Bielefeld Sparrenburg 2019.jpg', // own, though also found nearby at 41 m
      'File:Sparrenburg Kasematten.jpeg', // 63 m (the 10 m one is 299 px high)
      'File:Sparrenburg Abendlicht.webp', // 95.5 m
      'File:Sparrenburg Treppe.png', // 110.7 m, no size given
      'File:Sparrenburg Turm Nordansicht.JPG', // no distance: category members, then the rest nearby
      'File:Sparrenburg 1890 Stich.tif',
      'File:Sparrenburg Blick Süd.jpg',
    ]);
    assert.deepEqual(list.map((p) => p.first), [true, true, false, false, false, false, false, false]);
    assert.equal(list[1].big, list[1].thumb.replace('/640px-', '/1600px-'));
  });

  test('asks Wikidata first, then the three archive queries together', async () => {
    net = network({
      [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json'), { after: 3000 }),
      [COMMONS_API]: archive(),
    });
    const w = watch(photosFor(sparrenburg()));
    await net.advance(2999);
    assert.equal(net.calls.length, 1);
    assert.equal(
      net.calls[0].url,
      WIKIDATA_API + '?action=wbgetclaims&format=json&origin=*&property=P18&entity=Q1395556',
    );
    await net.advance(1);
    assert.equal(w.done, true);
    const [own, category, nearby] = archiveCalls();
    assert.equal(own.url, COMMONS_API + '?' + FIXED +
      '&titles=File%3ABielefeld+Sparrenburg+2019.jpg%7CFile%3ASparrenburg+Bielefeld+Luftbild.jpg');
    assert.equal(category.url, COMMONS_API + '?' + FIXED +
      '&generator=categorymembers&gcmtitle=Category%3ASparrenburg&gcmtype=file&gcmlimit=12');
    assert.equal(nearby.url, COMMONS_API + '?' + FIXED +
      '&generator=geosearch&ggscoord=52.0136%7C8.5279&ggsradius=120&ggslimit=20&ggsnamespace=6&colimit=20' +
      '&codistancefrompoint=52.0136%7C8.5279');
  });

  test('nearby radius by category, coordinates unrounded', async () => {
    net = network({ [COMMONS_API]: reply.json({}) });
    const cases = [['natur', '300'], ['aussicht', '300'], ['urban', '120'], ['industrie', '120'], ['bruecken', '120']];
    for (const [cat, radius] of cases) {
      await photosFor({ id: 'n' + cat, lat: 52.012345678, lon: -0.5, cat, tags: {} });
      const p = params(net.calls.at(-1));
      assert.equal(p.get('ggsradius'), radius, cat);
      assert.equal(p.get('ggscoord'), '52.012345678|-0.5');
    }
    assert.equal(net.calls.length, cases.length, 'only the nearby query without names or category');
  });

  test('an encyclopedia spot uses its Wikidata image and the nearby search', async () => {
    net = network({ [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json')), [COMMONS_API]: archive() });
    const tags = { name: 'Sparrenburg', wikipedia: 'de:Sparrenburg', tourism: 'attraction', wikidata: 'Q1395556' };
    await photosFor({ id: 'k1', lat: 52.0136, lon: 8.5279, cat: 'architektur', tags });
    assert.deepEqual(archiveCalls().map(kind), ['titles', 'geosearch']);
    await photosFor({ id: 'k2', lat: 52.0136, lon: 8.5279, cat: 'architektur', tags: { ...tags, wikidata: undefined } });
    assert.deepEqual(archiveCalls().map(kind), ['titles', 'geosearch', 'geosearch']);
  });

  test('file names from the tags', async () => {
    net = network({ [WIKIDATA_API]: reply.json({ claims: { P18: [{ mainsnak: { datavalue: { value: '' } } }] } }), [COMMONS_API]: reply.json({}) });
    const cases = [
      [{ wikimedia_commons: 'File:Sparrenburg_Turm.jpg' }, 'File:Sparrenburg Turm.jpg'],
      [{ wikimedia_commons: 'file:x.jpg' }, 'File:X.jpg'],
      [{ image: 'https://commons.wikimedia.org/wiki/File:Sparrenburg_Bielefeld_%C3%9Cbersicht.jpg?uselang=de' },
        'File:Sparrenburg Bielefeld Übersicht.jpg'],
      [{ image: 'https://COMMONS.wikimedia.org/wiki/file:a_b.jpg#mw-jump' }, 'File:A b.jpg'],
      [{ wikimedia_commons: 'File:A_b.jpg', image: 'https://commons.wikimedia.org/wiki/File:A b.jpg' }, 'File:A b.jpg'],
      [{ wikimedia_commons: 'File:A.jpg', image: 'https://commons.wikimedia.org/wiki/File:A.jpg' }, 'File:A.jpg'],
      [{ image: 'https://example.org/wiki/File:A.jpg' }, null],
      [{ image: 'https://commons.wikimedia.org/wiki/File:?x' }, null],
      [{ image: 'https://commons.wikimedia.org/wiki/Category:A' }, null],
      [{ wikimedia_commons: 'Category:A' }, null],
      [{ wikidata: 'Q1' }, null], // the item has an empty image value
      [{ image: 'https://commons.wikimedia.org/wiki/File:Kaputt_%E0%A4%A.jpg' }, null],
    ];
    for (const [i, [tags, name]] of cases.entries()) {
      const before = net.calls.length;
      const list = await photosFor({ id: 'n' + i, lat: 1, lon: 2, cat: 'urban', tags });
      assert.deepEqual(list, []);
      const titles = archiveCalls().filter((c) => net.calls.indexOf(c) >= before && kind(c) === 'titles');
      assert.deepEqual(titles.map((c) => params(c).get('titles')), name ? [name] : [], JSON.stringify(tags));
    }
  });

  test('an own file named with underscores and a lower-case letter stays first before 12 nearby photos', async () => {
    const page = (title, dist) => ({
      title,
      ...(dist == null ? {} : { coordinates: [{ dist }] }),
      imageinfo: [{ thumburl: `https://u.test/640px-${encodeURIComponent(title)}`, width: 800, height: 600 }],
    });
    const nearby = {};
    for (let i = 1; i <= 14; i++) nearby[i] = page(`File:Nah ${i}.jpg`, i);
    net = network({
      [WIKIDATA_API]: reply.json({ claims: { P18: [{ mainsnak: { datavalue: { value: 'burg_Hof.jpg' } } }] } }),
      [COMMONS_API]: (call) =>
        kind(call) === 'titles'
          ? reply.json({ query: { pages: { 90: page('File:Sparrenburg Turm.jpg'), 91: page('File:Burg Hof.jpg') } } })(call)
          : reply.json({ query: { pages: nearby } })(call),
    });
    const list = await photosFor({ id: 'n77', lat: 1, lon: 2, cat: 'urban', tags: { wikidata: 'Q1', wikimedia_commons: 'file:Sparrenburg_Turm.jpg' } });
    assert.equal(params(archiveCalls().find((c) => kind(c) === 'titles')).get('titles'), 'File:Sparrenburg Turm.jpg|File:Burg Hof.jpg');
    assert.deepEqual(list.slice(0, 3).map((p) => [p.title, p.first]), [
      ['File:Sparrenburg Turm.jpg', true],
      ['File:Burg Hof.jpg', true],
      ['File:Nah 1.jpg', false],
    ]);
    assert.equal(list.length, 12);
  });

  test('at most five distinct own names go out, all count as own', async () => {
    const claims = ['1', '2', '2', '3', '4', '5', '6'].map((n) => ({ mainsnak: { datavalue: { value: `P${n}.jpg` } } }));
    net = network({ [WIKIDATA_API]: reply.json({ claims: { P18: claims } }), [COMMONS_API]: reply.json({}) });
    await photosFor({ id: 'n1', lat: 1, lon: 2, cat: 'urban', tags: { wikidata: 'Q7' } });
    assert.equal(params(archiveCalls()[0]).get('titles'), 'File:P1.jpg|File:P2.jpg|File:P3.jpg|File:P4.jpg|File:P5.jpg');
  });

  test('keeps the first 12', async () => {
    const pages = {};
    for (let i = 1; i <= 20; i++) {
      pages[i] = {
        title: `File:P${i}.jpg`,
        coordinates: [{ dist: 100 - i }],
        imageinfo: [{ thumburl: `https://u.test/640px-P${i}.jpg`, width: 800, height: 600 }],
      };
    }
    net = network({ [COMMONS_API]: reply.json({ query: { pages } }) });
    const list = await photosFor({ id: 'n1', lat: 1, lon: 2, cat: 'urban', tags: {} });
    assert.deepEqual(list.map((p) => p.title), Array.from({ length: 12 }, (_, i) => `File:P${20 - i}.jpg`));
  });

  describe('cache', () => {
    test('a second call returns the list without network, also an empty one', async () => {
      net = network({ [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json')), [COMMONS_API]: archive() });
      const first = await photosFor(sparrenburg());
      const n = net.calls.length;
      assert.equal(await photosFor(sparrenburg()), first);
      const empty = { id: 'n5', lat: 1, lon: 2, cat: 'urban', tags: {} };
      net.routes[COMMONS_API] = reply.json({ batchcomplete: '' });
      assert.deepEqual(await photosFor(empty), []);
      assert.equal(await photosFor(empty), photoCache.get('n5'));
      assert.equal(net.calls.length, n + 1);
    });

    const hiccups = [
      ['Wikidata unreachable', { [WIKIDATA_API]: reply.down(), [COMMONS_API]: archive() }],
      ['the category query fails', { [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json')),
        [COMMONS_API]: archive({ categorymembers: reply.json({}, { status: 503 }) }) }],
      ['the nearby query answers with an error', { [WIKIDATA_API]: reply.json(fixture('wikidata-p18-sparrenburg.json')),
        [COMMONS_API]: archive({ geosearch: reply.json({ error: { code: 'maxlag' } }) }) }],
    ];
    for (const [what, routes] of hiccups) {
      test(`${what}: the others still count, but nothing is cached`, async () => {
        net = network(routes);
        const list = await photosFor(sparrenburg());
        assert.ok(list.length > 0);
        assert.equal(photoCache.has('w24981342'), false);
        const n = net.calls.length;
        await photosFor(sparrenburg());
        assert.ok(net.calls.length > n, 'asks again');
      });
    }

    test('a slow Wikidata lookup is given up after 12 s and the search goes on', async () => {
      net = network({ [WIKIDATA_API]: reply.hang(), [COMMONS_API]: archive() });
      const w = watch(photosFor(sparrenburg()));
      await net.advance(11999, 1000);
      assert.equal(archiveCalls().length, 0);
      await net.advance(1);
      assert.deepEqual(archiveCalls().map(kind), ['categorymembers', 'geosearch']);
      assert.equal(w.done, true);
      assert.deepEqual(w.value.slice(0, 2).map((p) => [p.title, p.first]), [
        ['File:Bielefeld Sparrenburg 2019.jpg', false], // now only a nearby find at 41 m
        ['File:Sparrenburg Kasematten.jpeg', false],
      ]);
      assert.equal(net.live.size, 0);
    });
  });
});
