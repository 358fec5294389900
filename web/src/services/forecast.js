// Seven-day hourly forecast of one point.
import { getJSON } from './network.js';
import { OPEN_METEO_FORECAST } from '../core/config.js';

const HOURLY =
  'temperature_2m,precipitation_probability,precipitation,cloud_cover,visibility,' +
  'wind_speed_10m,wind_gusts_10m,weather_code,is_day';

/** Resolves with the forecast service's answer as parsed; every call sends a new request. */
export function fetchWeather(c) {
  const url =
    OPEN_METEO_FORECAST +
    '?latitude=' + Number(c.lat).toFixed(4) +
    '&longitude=' + Number(c.lon).toFixed(4) +
    '&hourly=' + HOURLY +
    '&timezone=auto&forecast_days=7&timeformat=unixtime&wind_speed_unit=kmh';
  return getJSON(url, undefined, 20000);
}
