export { CampaignsScreen, loadCampaignData } from './CampaignsScreen';
export { NewCampaignWizard } from './NewCampaignWizard';
export { EstimateCard } from './EstimateCard';
export * from './campaignView';
export { EmptyState, FluxStatBoxes, formatFlux, StatusBadge, StreamSwitch } from './CampaignParts';
