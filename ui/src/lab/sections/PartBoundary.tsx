// A part of the workspace that fails to render is replaced by a notice; the rest stays usable.
import { Component, type ReactNode } from 'react';
import { errorMessage } from '../../ipc';

interface PartBoundaryProps {
  label: string;
  onClose?: () => void;
  children: ReactNode;
}

export class PartBoundary extends Component<PartBoundaryProps, { failure: unknown }> {
  state: { failure: unknown } = { failure: null };

  static getDerivedStateFromError(failure: unknown) {
    return { failure: failure ?? new Error('Unknown failure') };
  }

  componentDidCatch(failure: unknown) {
    console.error(`[trading/network] ${this.props.label} failed:`, failure);
  }

  render() {
    if (this.state.failure === null) return this.props.children;
    return (
      <div className="lab-card lab-error" role="alert">
        <h3>{this.props.label} couldn't be displayed</h3>
        <p className="lab-error-text">{errorMessage(this.state.failure)}</p>
        <button className="ghost-button" onClick={() => this.setState({ failure: null })}>
          Try again
        </button>
        {this.props.onClose && (
          <button className="ghost-button" onClick={this.props.onClose}>
            Close
          </button>
        )}
      </div>
    );
  }
}
