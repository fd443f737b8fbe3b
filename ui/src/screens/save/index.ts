export { SaveAcquisitionModal } from './SaveAcquisitionModal';
export { buildAcquisitionRecord, canSaveAcquisition, proposedSamplingPoint, type RecordSource } from './buildAcquisitionRecord';
export { saveCurrentAcquisition } from './saveCurrentAcquisition';
