export { UpdateToast } from './UpdateToast';
