export { PlanPreview, type PlanPreviewProps } from './PlanPreview';
export { FluxHeatmap, type FluxHeatmapProps } from './FluxHeatmap';
export { FluxHeatmapPicture, type FluxHeatmapPictureProps } from './FluxHeatmapPicture';
export { WayfindingMap, wayfindingBox, type WayfindingMapProps } from './WayfindingMap';
export { LocationPicker, type LocationPickerProps } from './LocationPicker';
export { AcquisitionMap, acquisitionPositionText, type AcquisitionMapProps } from './AcquisitionMap';
export { StyleSwitch, MapIconButton, MapBanner, formatPosition } from './MapControls';
export { MapFrame } from './MapFrame';
