import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { createFakeBridge } from '../../test/fakeBridge';
import type { FileInfo } from '../../lib/types';

const fake = createFakeBridge();
vi.mock('../../bridge', () => fake.module);

const { PreviewContent } = await import('./PreviewContent');

const entry = (path: string): FileInfo => ({
  name: path.slice(path.lastIndexOf('/') + 1), path, size: 1, sizeStr: '1 B', modTimeStr: '', type: 'File', isDir: false, icon: '', snippet: '',
});

beforeEach(() => fake.reset());

describe('PreviewContent', () => {
  it('offers Open for a file too large to preview, and only for that reason', async () => {
    const big = entry('/p/huge.png');
    const { rerender } = render(
      <PreviewContent entry={big} loading={false} preview={{ type: 'unsupported', content: '', error: 'File is too large to preview.' }} />,
    );
    expect(screen.getByTestId('preview-too-large').textContent).toContain('too large to preview');
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    await vi.waitFor(() => expect(fake.calls.map((c) => c.method)).toContain('TrackFileOpened'));
    expect(fake.calls[0]).toEqual({ method: 'OpenFileDefault', args: ['/p/huge.png'] });

    rerender(<PreviewContent entry={big} loading={false} preview={{ type: 'unsupported', content: '', error: 'Could not read file.' }} />);
    expect(screen.queryByTestId('preview-too-large')).toBeNull();
    expect(screen.getByTestId('preview-icon')).toBeTruthy();
  });
});
