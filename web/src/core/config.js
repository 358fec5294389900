// Every outside address the page talks to or links to, in one place.
// The portal root and the maker's site come from the shared address file that
// the host build reads as well, so both sides always agree on them.
import addresses from '../../../config/addresses.json' with { type: 'json' };

// Maker: portal (the page's own server endpoint) and website.
export const PORTAL_ROOT = addresses.portalRoot;
export const MAKER_SITE = addresses.makerSite;
export const VENLY_API = PORTAL_ROOT + 'api/venly';
// The maker's e-mail address, at the website's host (report footer).
export const MAKER_MAIL = 'hallo@' + new URL(MAKER_SITE).host;

// City geocoders, tried in this order.
export const OPEN_METEO_GEOCODING = 'https://geocoding-api.open-meteo.com';
export const PHOTON = 'https://photon.komoot.io';
export const NOMINATIM = 'https://nominatim.openstreetmap.org';

// Overpass API instances, queried together.
export const OVERPASS_1 = 'https://overpass-api.de/api/interpreter';
export const OVERPASS_2 = 'https://overpass.kumi.systems/api/interpreter';
export const OVERPASS_3 = 'https://maps.mail.ru/osm/tools/overpass/api/interpreter';
export const OVERPASS_4 = 'https://overpass.private.coffee/api/interpreter';

// Wikimedia APIs.
export const WIKIPEDIA_API = 'https://de.wikipedia.org/w/api.php';
export const WIKIDATA_API = 'https://www.wikidata.org/w/api.php';
export const COMMONS_API = 'https://commons.wikimedia.org/w/api.php';
// Host by which an `image` tag is recognised as a Commons file page.
export const COMMONS_HOST = 'commons.wikimedia.org';

// Forecast.
export const OPEN_METEO_FORECAST = 'https://api.open-meteo.com/v1/forecast';

// Map tiles.
export const ESRI = 'https://server.arcgisonline.com/ArcGIS/rest/services/';
export const OSM_TILES = 'https://tile.openstreetmap.org/';

// Outside links.
export const OSM_SITE = 'https://www.openstreetmap.org';
export const OPEN_METEO_SITE = 'https://open-meteo.com';
export const WIKIPEDIA_DE = 'https://de.wikipedia.org/wiki/';
export const GOOGLE_MAPS = 'https://www.google.com';
export const GOOGLE_MAPS_EMBED = 'https://maps.google.com';
export const APPLE_MAPS = 'https://maps.apple.com';
// Wikipedia of another language: "https://" + language code + "." + this + "/wiki/".
export const WIKIPEDIA_DOMAIN = 'wikipedia.org';
