// Terminal texts: es.
export default {
  "main.somethingWentWrong": "Algo salió mal",
  "main.theScreenCouldNot": "No se pudo dibujar la pantalla. Tu cuenta y tus órdenes están a salvo.",
  "main.reload": "Recargar",
  "main.connectingToMarkets": "Conectando con los mercados… "
};
