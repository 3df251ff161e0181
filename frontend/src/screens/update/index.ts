export { UpdateToast } from './UpdateToast';
export { ConnectionBanner } from './ConnectionBanner';
