import { Tile } from '../components/Icon.jsx';

/** A card with its icon tile, title and optional subtitle. */
export default function Card({ icon, title, subtitle, sharing = false, children }) {
  return (
    <section class={`carte${sharing ? ' partage' : ''}`}>
      <div class="carte-tete">
        <Tile name={icon} />
        <div>
          <h2 class="carte-tete__titre">{title}</h2>
          {subtitle && <p class="carte-tete__sous">{subtitle}</p>}
        </div>
      </div>
      {children}
    </section>
  );
}
