export * from './types';
export * from './styles';
export { MapFactoryContext, useMapFactory } from './context';
export { useMapView, type MapViewOptions, type MapViewState } from './useMapView';
export { SCROLL_REST_MS, useInViewAtRest } from './viewAtRest';
export { SIZE_REST_MS, useSizeAtRest, type BoxSize } from './sizeAtRest';
export { MapPictures, PICTURE_MAP_KEEP_MS, PICTURE_TIMEOUT_MS, useMapPictures, type PictureOverlay, type PictureRequest, type PictureResult } from './pictures';
export { hasWebGL } from './maplibreFactory';
export * from './geojson';
