import proj4 from 'proj4';

export interface UtmPosition {
  /** zone number and hemisphere letter, "33N" */
  zone: string;
  /** "EPSG:32633" */
  epsg: string;
  /** metres, as text in the shortest decimal form */
  easting: string;
  northing: string;
}

/** The UTM zone of a WGS 84 position and its easting and northing in that zone. */
export function utmPosition(lon: number, lat: number): UtmPosition {
  // Longitude 180 is the eastern edge of zone 60: there is no zone 61.
  const zone = Math.min(60, 1 + Math.floor((lon + 180) / 6));
  const north = lat >= 0;
  const definition = `+proj=utm +zone=${zone}${north ? '' : ' +south'} +datum=WGS84 +units=m +no_defs`;
  const [easting, northing] = proj4(definition).forward([lon, lat]);
  return {
    zone: `${zone}${north ? 'N' : 'S'}`,
    epsg: `EPSG:${(north ? 32600 : 32700) + zone}`,
    easting: String(easting),
    northing: String(northing),
  };
}
