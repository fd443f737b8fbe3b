export * from './ReviewScreen';
export * from './AcquisitionTable';
export * from './RecalcCard';
export * from './SoilTempCard';
export * from './CampaignCard';
export * from './recalc';
export * from './tableRows';
export * from './reviewActions';
