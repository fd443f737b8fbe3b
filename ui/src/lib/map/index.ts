export * from './types';
export * from './styles';
export { MapFactoryContext, useMapFactory } from './context';
export { useMapView, type MapViewOptions, type MapViewState } from './useMapView';
export { LIVE_MAP_LIMIT, LiveMapBudget, listMapBudget, SCROLL_REST_MS, useLiveMapSlot } from './budget';
export { hasWebGL } from './maplibreFactory';
export * from './geojson';
