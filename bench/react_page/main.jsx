// The React page of shell_idle: the bare window's static page drawn by React 19 and React DOM, the UI's own
// packages, and nothing else of the UI. The bench inlines the built script into the pages it hands the bare
// window; the small windows' page says "small" on its root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

function Page({ small }) {
  if (small) return <main><p>A React page of a small window's size.</p></main>;
  return (
    <main>
      <div className="face" />
      <h1>Good evening</h1>
      <p>A React page of the main window's size.</p>
    </main>
  );
}

const root = document.getElementById('root');
createRoot(root).render(<StrictMode><Page small={root.dataset.small === 'true'} /></StrictMode>);
