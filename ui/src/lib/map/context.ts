import { createContext, useContext } from 'react';
import { createMaplibreMap } from './maplibreFactory';
import type { MapFactory } from './types';

/** The factory the map views make their maps with; tests give a recording one (the test DOM has no WebGL). */
export const MapFactoryContext = createContext<MapFactory>(createMaplibreMap);

export function useMapFactory(): MapFactory {
  return useContext(MapFactoryContext);
}
