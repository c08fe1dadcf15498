/** Address of one of the page's icons. */
export const iconUrl = (name) => `/icons/${name}.svg`;

/** An icon drawn in the current colour through the icon's shape. */
export function ButtonIcon({ name }) {
  return <span class="btn-ic" aria-hidden="true" style={{ '--ic': `url(${iconUrl(name)})` }} />;
}

/** The gradient tile at the head of a card. */
export function Tile({ name }) {
  return (
    <span class="tuile" aria-hidden="true">
      <span class="tuile__ic" style={{ '--ic': `url(${iconUrl(name)})` }} />
    </span>
  );
}
