// Formulas on a spherical earth: degree-radian factor, great-circle distance and the
// point reached along a bearing, and the distance text. Pure: reads only its arguments.

/** Radians per degree. */
export const RAD = Math.PI / 180;

/** Mean earth radius in metres. */
export const EARTH_R = 6371000;

/** Metres per degree of latitude, rounded, for boxes around a place (a degree of longitude is this times the cosine of the latitude). */
export const M_PER_DEG = 111000;

/** Great-circle distance in metres (haversine). */
export function distM(lat1, lon1, lat2, lon2) {
  const p1 = lat1 * RAD;
  const p2 = lat2 * RAD;
  const sp = Math.sin(((lat2 - lat1) * RAD) / 2);
  const sl = Math.sin(((lon2 - lon1) * RAD) / 2);
  const x = sp * sp + Math.cos(p1) * Math.cos(p2) * sl * sl;
  return EARTH_R * 2 * Math.atan2(Math.sqrt(x), Math.sqrt(1 - x));
}

/** The point reached from a start along a bearing (degrees from north) after a distance in metres. */
export function destPoint(lat, lon, bearing, dist) {
  const d = dist / EARTH_R;
  const t = bearing * RAD;
  const p1 = lat * RAD;
  const l1 = lon * RAD;
  const p2 = Math.asin(Math.sin(p1) * Math.cos(d) + Math.cos(p1) * Math.sin(d) * Math.cos(t));
  const l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(p1), Math.cos(d) - Math.sin(p1) * Math.sin(p2));
  return [p2 / RAD, l2 / RAD];
}

/** Distance text in kilometres with one decimal and a decimal comma (1234 m: "1,2 km"). */
export function kmText(m) {
  return (Math.round(m / 100) / 10).toFixed(1).replace('.', ',') + ' km';
}
