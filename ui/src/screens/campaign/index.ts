export { CampaignScreen } from './CampaignScreen';
export { NavigateScreen } from './NavigateScreen';
export { NextPointBanner } from './NextPointBanner';
export { CampaignServicesContext, type CampaignServices, type UploadPlanToEtrex } from './services';
