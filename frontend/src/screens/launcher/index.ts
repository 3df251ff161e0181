export { Launcher, type LauncherProps } from './Launcher';
