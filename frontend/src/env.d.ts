/// <reference types="vite/client" />

declare module 'virtual:icon-names' {
  /** Names (without ".svg") of the icon files shipped under /icons/. */
  const names: string[];
  export default names;
}
