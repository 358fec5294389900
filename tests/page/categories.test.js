import { test } from 'node:test';
import assert from 'node:assert/strict';
import { CATS, CAT, SLOTS, tagOf, classify, fallbackName, scoreOf } from '../../web/src/rules/categories.js';

test('category table', () => {
  const want = [
    ['aussicht', 'Aussicht', '#B48AF7', ['ge', 'gm', 'be']],
    ['architektur', 'Architektur & Altstadt', '#F5F5F7', ['gm', 'be', 'ge']],
    ['industrie', 'Industrie & Lost Places', '#FF9F6B', ['be', 'ge', 'ni']],
    ['streetart', 'Street Art', '#FF7EB6', ['gm', 'md', 'ge']],
    ['urban', 'Urban & Rooftops', '#6BC5FF', ['be', 'ni', 'ge']],
    ['bruecken', 'Brücken', '#8F5BEA', ['be', 'ge', 'ni']],
    ['natur', 'Natur & Wasser', '#7EE0A1', ['gm', 'ge', 'md']],
  ];
  assert.deepEqual(CATS.map((c) => [c.id, c.name, c.color, c.prefs]), want);
  for (const c of CATS) {
    assert.equal(CAT[c.id], c);
    assert.ok(c.tip.length > 40 && !c.tip.includes('  '));
    for (const p of c.prefs) assert.ok(p in SLOTS && p !== 'bm');
  }
  assert.equal(CAT.industrie.tip,
    'Rau und filmisch: Blue Hour, Nacht oder bewölkter Himmel. Betreten nur mit Erlaubnis, Privatgelände beachten.');
  for (const id of ['unbekannt', 'toString', 'constructor', '__proto__']) assert.equal(CAT[id], undefined, id);
});

test('tagOf: a text tag of a spot, else the empty text', () => {
  const cases = [
    [{ wikipedia: 'de:Sparrenburg' }, 'wikipedia', 'de:Sparrenburg'],
    [{ wikipedia: '' }, 'wikipedia', ''],
    [{}, 'wikipedia', ''],
    [{ wikidata: 42 }, 'wikidata', ''],
    [{ wikidata: ['Q1'] }, 'wikidata', ''],
    [{}, 'toString', ''],
    [Object.create({ wikipedia: 'geerbt' }), 'wikipedia', ''],
    [null, 'wikipedia', ''],
    [undefined, 'wikipedia', ''],
    ['wikipedia=x', 'wikipedia', ''],
  ];
  for (const [tags, k, want] of cases) assert.equal(tagOf({ tags }, k), want, JSON.stringify(tags) + ' ' + k);
});

test('slot labels in the day\'s order', () => {
  assert.deepEqual(Object.entries(SLOTS), [
    ['bm', 'Blue Hour morgens'], ['gm', 'Golden Hour morgens'], ['md', 'Mittag'],
    ['ge', 'Golden Hour abends'], ['be', 'Blue Hour abends'], ['ni', 'Nacht'],
  ]);
});

test('classify', () => {
  const cases = [
    [{ man_made: 'bridge' }, 'bruecken'],
    [{ man_made: 'bridge', tourism: 'viewpoint' }, 'bruecken'],
    [{ bridge: 'yes', name: 'Oberbaumbrücke' }, 'bruecken'],
    [{ bridge: 'yes', name: '' }, 'bruecken'],
    [{ bridge: 'yes' }, null],
    [{ tourism: 'viewpoint' }, 'aussicht'],
    [{ man_made: 'tower', 'tower:type': 'observation' }, 'aussicht'],
    [{ man_made: 'tower', 'tower:type': 'observation;communication' }, 'aussicht'],
    [{ man_made: 'tower', 'tower:type': 'communication' }, null],
    [{ man_made: 'tower', 'tower:type': 'Observation' }, null],
    [{ natural: 'peak' }, 'aussicht'],
    [{ natural: 'cliff' }, 'aussicht'],
    [{ historic: 'ruins' }, 'industrie'],
    [{ building: 'ruins' }, 'industrie'],
    [{ 'abandoned:building': 'yes' }, 'industrie'],
    [{ 'abandoned:man_made': '' }, 'industrie'],
    [{ 'disused:man_made': 'works' }, 'industrie'],
    ...['chimney', 'gasometer', 'silo', 'water_tower', 'crane', 'works'].map((v) => [{ man_made: v }, 'industrie']),
    [{ man_made: 'pier' }, null],
    [{ tourism: 'artwork', artwork_type: 'mural' }, 'streetart'],
    [{ tourism: 'artwork', artwork_type: 'graffiti' }, 'streetart'],
    [{ tourism: 'artwork', artwork_type: 'mural;graffiti' }, 'streetart'],
    [{ tourism: 'artwork', artwork_type: 'sculpture' }, 'urban'],
    [{ tourism: 'artwork' }, 'urban'],
    [{ artwork_type: 'mural' }, null],
    [{ amenity: 'parking', parking: 'multi-storey' }, 'urban'],
    [{ amenity: 'parking', parking: 'rooftop' }, 'urban'],
    [{ amenity: 'parking', parking: 'surface' }, null],
    [{ amenity: 'parking' }, null],
    [{ railway: 'station' }, 'urban'],
    [{ tunnel: 'building_passage' }, 'urban'],
    [{ tunnel: '' }, 'urban'],
    [{ 'building:levels': '30' }, 'urban'],
    [{ historic: 'castle', 'building:levels': '3' }, 'urban'],
    [{ building: 'church', tunnel: 'yes' }, 'urban'],
    [{ historic: 'memorial' }, 'architektur'],
    [{ historic: '' }, 'architektur'],
    ...['cathedral', 'church', 'chapel', 'castle'].map((v) => [{ building: v }, 'architektur']),
    [{ tourism: 'attraction' }, 'architektur'],
    [{ place: 'square' }, 'architektur'],
    [{ amenity: 'place_of_worship' }, 'architektur'],
    [{ building: 'yes' }, null],
    [{ leisure: 'park' }, 'natur'],
    [{ natural: 'water' }, 'natur'],
    [{ natural: '' }, 'natur'],
    [{ waterway: 'waterfall' }, 'natur'],
    [{ waterway: 'river' }, null],
    [{ leisure: 'garden' }, null],
    [{}, null],
    [undefined, null],
    [{ name: 'Irgendwas' }, null],
  ];
  for (const [tags, cat] of cases) assert.equal(classify(tags), cat, JSON.stringify(tags));
});

test('fallbackName', () => {
  const st = { 'addr:street': 'Ringstraße' };
  const cases = [
    [{ name: 'Oberbaumbrücke', man_made: 'bridge' }, 'bruecken', 'Oberbaumbrücke'],
    [{ name: '', man_made: 'bridge' }, 'bruecken', 'Brücke'],
    [{ amenity: 'parking', parking: 'multi-storey', operator: 'Stadtwerke', ...st }, 'urban', 'Parkhaus Stadtwerke'],
    [{ amenity: 'parking', parking: 'multi-storey', ...st }, 'urban', 'Parkhaus · Ringstraße'],
    [{ amenity: 'parking', parking: 'multi-storey', operator: '' }, 'urban', 'Parkhaus'],
    [{ tunnel: 'yes', ...st }, 'urban', 'Unterführung · Ringstraße'],
    [{ tunnel: '', 'building:levels': '4' }, 'urban', 'Hochhaus (4 Etagen)'],
    [{ tourism: 'viewpoint' }, 'aussicht', 'Aussichtspunkt'],
    [{ man_made: 'chimney', ...st }, 'industrie', 'Schornstein · Ringstraße'],
    [{ man_made: 'water_tower' }, 'industrie', 'Wasserturm'],
    [{ man_made: 'gasometer' }, 'industrie', 'Gasometer'],
    [{ man_made: 'silo' }, 'industrie', 'Silo'],
    [{ man_made: 'crane' }, 'industrie', 'Kran'],
    [{ man_made: 'works' }, 'industrie', 'Werk / Fabrik'],
    [{ historic: 'ruins' }, 'industrie', 'Ruine'],
    [{ building: 'ruins', ...st }, 'industrie', 'Ruine · Ringstraße'],
    [{ 'abandoned:building': 'yes' }, 'industrie', 'Verlassenes Gebäude'],
    [{ 'disused:man_made': 'mill' }, 'industrie', 'Verlassenes Gebäude'],
    [{ 'abandoned:man_made': '' }, 'industrie', 'Industrie & Lost Places'],
    [{ tourism: 'artwork', artwork_type: 'mural' }, 'streetart', 'Wandbild'],
    [{ tourism: 'artwork', artwork_type: 'graffiti', ...st }, 'streetart', 'Graffiti · Ringstraße'],
    [{ tourism: 'artwork', artwork_type: 'mural;graffiti' }, 'streetart', 'Kunstwerk'],
    [{ tourism: 'artwork', artwork_type: 'sculpture' }, 'urban', 'Kunstwerk'],
    [{ historic: 'castle', 'building:levels': '3' }, 'urban', 'Hochhaus (3 Etagen)'],
    [{ 'building:levels': '12;14' }, 'urban', 'Hochhaus (12;14 Etagen)'],
    [{ tourism: 'attraction' }, 'architektur', 'Architektur & Altstadt'],
    [{ tourism: 'attraction', ...st }, 'architektur', 'Architektur & Altstadt · Ringstraße'],
    [{ tourism: 'attraction', 'addr:street': '' }, 'architektur', 'Architektur & Altstadt'],
    [{ natural: 'water' }, 'natur', 'Natur & Wasser'],
    [{ railway: 'station' }, 'urban', 'Urban & Rooftops'],
    [{ bridge: 'yes', name: '' }, 'bruecken', 'Brücken'],
  ];
  for (const [tags, cat, name] of cases) {
    assert.equal(classify(tags), cat, `classify ${JSON.stringify(tags)}`);
    assert.equal(fallbackName(tags, cat), name, JSON.stringify(tags));
  }
});

test('scoreOf', () => {
  const full = {
    name: 'Dom', wikidata: 'Q1', wikipedia: 'de:Dom', tourism: 'attraction',
    image: 'x.jpg', heritage: '4', historic: 'church',
  };
  const cases = [
    [{}, 0],
    [undefined, 0],
    [{ tourism: 'artwork', artwork_type: 'mural' }, 1],
    [{ tourism: 'artwork', artwork_type: 'graffiti' }, 1],
    [{ tourism: 'artwork', artwork_type: 'mural;graffiti' }, 0],
    [full, 14],
    [{ ...full, 'building:levels': '25' }, 16],
    [{ ...full, 'building:levels': '24' }, 14],
    [{ 'building:levels': '25.5' }, 2],
    [{ 'building:levels': '40;42' }, 0],
    [{ 'building:levels': '12;14' }, 0],
    [{ 'building:levels': 'viele' }, 0],
    [{ image: 'a.jpg', wikimedia_commons: 'Category:A' }, 1],
    [{ wikimedia_commons: 'Category:A' }, 1],
    [{ tourism: 'viewpoint', name: 'Blick' }, 5],
    [{ name: '', wikidata: '', wikipedia: '', image: '', heritage: '', historic: '', 'building:levels': '' }, 0],
    [{ name: 'Turm', wikidata: 'Q2', wikipedia: 'de:Turm', tourism: 'viewpoint', image: 'a', heritage: '1',
      historic: 'tower', artwork_type: 'mural', 'building:levels': '30' }, 17],
  ];
  for (const [tags, score] of cases) assert.equal(scoreOf(tags), score, JSON.stringify(tags));
});

test('present with an empty value: present for classify, missing for naming and score', () => {
  const tags = { historic: '', name: '' };
  assert.equal(classify(tags), 'architektur');
  assert.equal(fallbackName(tags, 'architektur'), 'Architektur & Altstadt');
  assert.equal(scoreOf(tags), 0);
});

test('the functions do not change the tag set', () => {
  const tags = Object.freeze({ amenity: 'parking', parking: 'rooftop', operator: 'DB', 'building:levels': '30' });
  assert.equal(classify(tags), 'urban');
  assert.equal(fallbackName(tags, 'urban'), 'Parkhaus DB');
  assert.equal(scoreOf(tags), 2);
});
