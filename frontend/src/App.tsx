import { SkeletonTheme } from 'react-loading-skeleton';
import 'react-loading-skeleton/dist/skeleton.css';
import { AppRoot } from './AppRoot';

/** The page's top: the placeholder theme around AppRoot. */
export function App() {
  return (
    <SkeletonTheme baseColor="#202020" highlightColor="#444">
      <AppRoot />
    </SkeletonTheme>
  );
}
