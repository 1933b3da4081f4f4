#pragma once
// The render component: scene, style and filters, the spatial index, render packets and
// group views. Modules live in folders by area: style/, scene/, filter/, spatial/,
// packet/, groups/.
